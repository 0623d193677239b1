#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "recording/InputDeviceList.h"
#include "recording/MeetingRecorder.h"

class AudioSystem;

// The microphone picker's rows and choice. The rows are "System default"
// (value ""), the sound server's microphones in its order, and, while the
// saved device is not plugged in, a row for it, so the choice stays visible.
// A choice made by the user is saved in "microphoneUID" ("" removes it) and
// the recorder is asked to switch; nothing is written when the picker merely
// shows. Main thread only.
class MicrophoneChoice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MeetingRecorder *recorder READ recorder WRITE setRecorder NOTIFY recorderChanged)
    // Each row: {id, name, missing}; "missing" marks the saved device that is not connected.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString choice READ choice NOTIFY choiceChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY rowsChanged)

public:
    // Reads the saved choice once; follows the devices of `audio` (the app's by default).
    explicit MicrophoneChoice(QObject *parent = nullptr);
    MicrophoneChoice(AudioSystem *audio, QObject *parent);

    MeetingRecorder *recorder() const { return m_recorder; }
    void setRecorder(MeetingRecorder *recorder);

    QVariantList rows() const;
    QString choice() const { return m_choice; }
    int currentIndex() const;

    // The user picked the row with this id.
    Q_INVOKABLE void choose(const QString &id);

Q_SIGNALS:
    void recorderChanged();
    void rowsChanged();
    void choiceChanged();

private:
    InputDeviceList m_list;
    QPointer<MeetingRecorder> m_recorder;
    QString m_choice;
};
