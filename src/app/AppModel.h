#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The app's coordinator: created once at launch and handed to the windows.
class AppModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app creates its one coordinator and hands it to the views")

    // The language code new recordings are made in ("auto" lets the service
    // detect it); kept in the user defaults.
    Q_PROPERTY(QString recordingLanguage READ recordingLanguage WRITE setRecordingLanguage NOTIFY recordingLanguageChanged)

public:
    explicit AppModel(QObject *parent = nullptr);

    QString recordingLanguage() const;
    void setRecordingLanguage(const QString &code);

signals:
    void recordingLanguageChanged();
};
