#pragma once

#include <QDBusConnection>
#include <QCoro/QCoroTask>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>

class UserPresence;

// One app per user: the first process claims the session-bus name and serves
// the app's object; a later process asks it to act and ends. Only callers of
// the same user are served (the name is on the user's own bus, but a system
// configuration may let others reach it), and never while the screen is
// locked: another program must not start recording the room or show the app
// to nobody.
class SingleInstance : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "digital.ozr.brevanto.App")

public:
    static constexpr const char *serviceName = "digital.ozr.brevanto";
    static constexpr const char *objectPath = "/digital/ozr/brevanto/App";
    static constexpr const char *interfaceName = "digital.ozr.brevanto.App";

    enum class Claim { Primary, AlreadyRunning, NoBus };

    // `connection` is the session bus (tests pass a private one); `presence`
    // tells a locked screen (none: the desktop's own reading).
    explicit SingleInstance(QDBusConnection connection, UserPresence *presence = nullptr, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Registers the object and takes the name. AlreadyRunning when another
    // process holds it; NoBus without a session bus (the app then runs alone).
    Claim claim();
    QDBusConnection bus() const { return m_connection; }

    // What a second process sends to the first: done, refused by the first
    // (the screen is locked, or another user asks), or no answer at all.
    enum class Answer { Done, Refused, None };
    static Answer callRunning(QDBusConnection connection, const QString &method, QString *error = nullptr);

public Q_SLOTS:
    Q_SCRIPTABLE void Activate();
    Q_SCRIPTABLE void ToggleRecording();

Q_SIGNALS:
    void activateRequested();
    void toggleRecordingRequested();

private:
    bool callerIsSameUser();
    // Answers the current call later: refused while the screen is locked,
    // otherwise `request` is emitted and the call succeeds.
    void serveUnlessLocked(void (SingleInstance::*request)());
    QCoro::Task<> serve(QDBusMessage call, void (SingleInstance::*request)());

    QDBusConnection m_connection;
    QPointer<UserPresence> m_presence;
    bool m_registered = false;
    bool m_owner = false;
};
