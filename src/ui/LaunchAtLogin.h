#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The "Open Brevanto at login" switch's state: on exactly while the desktop's
// autostart entry of the app is in force. Each change writes or removes the
// entry at once; a failure shows the system's error and the switch goes back
// to what the file says. Main thread only.
class LaunchAtLogin : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    // Reads the entry's state at once.
    explicit LaunchAtLogin(QObject *parent = nullptr);

    bool enabled() const { return m_enabled; }
    QString error() const { return m_error; }

    // Starts over from the file: a fresh state each time the switch comes on screen.
    Q_INVOKABLE void reload();
    // The user's change.
    Q_INVOKABLE void setEnabled(bool on);

    // The program the entry starts; tests point it elsewhere.
    static void setProgramForTesting(const QString &program);

Q_SIGNALS:
    void enabledChanged();
    void errorChanged();

private:
    void setEnabledState(bool on);
    void setError(const QString &error);

    bool m_enabled = false;
    QString m_error;
};
