/*
 * Makes one process the owner of a well-known D-Bus name and turns calls from other processes into
 * Qt signals. A starting process calls claim(); on AlreadyRunning it can send its wish through the
 * static callRunning(). In the owner, a bus call passes the user check first, then
 * serveUnlessLocked(), which puts off the reply until the serve() coroutine has read the lock
 * state. Refusals of either kind go back as AccessDenied.
 */
#include "app/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusError>
#include <QLoggingCategory>
#include <unistd.h>

#include "app/AppLog.h"
#include "platform/ScreenLock.h"
#include "platform/UserPresence.h"
#include "service/L10n.h"

SingleInstance::SingleInstance(QDBusConnection connection, UserPresence *presence, QObject *parent)
    : QObject(parent), m_connection(std::move(connection)), m_presence(presence)
{}

SingleInstance::~SingleInstance()
{
    // The name goes before the object, so no process finds the name with nothing behind it.
    if (m_owner && m_connection.isConnected())
        m_connection.unregisterService(QString::fromLatin1(serviceName));
    if (m_registered && m_connection.isConnected())
        m_connection.unregisterObject(QString::fromLatin1(objectPath));
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!m_connection.isConnected() || !m_connection.interface()) {
        qCWarning(lcInstance) << "no session bus; running without the single-instance check";
        return Claim::NoBus;
    }
    // The object first, so that a second process that sees the name can call it.
    m_registered =
        m_connection.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
    // DontQueueService makes the bus answer at once instead of lining this process up, so a taken
    // name shows as a reply other than ServiceRegistered.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_connection.interface()->registerService(
        QString::fromLatin1(serviceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_owner = true;
        return Claim::Primary;
    }
    // The claim failed, so the object is taken back; clearing m_registered keeps the destructor
    // from doing it again.
    if (m_registered) {
        m_connection.unregisterObject(QString::fromLatin1(objectPath));
        m_registered = false;
    }
    // An invalid reply means the request itself failed, which says nothing about another process.
    if (!reply.isValid()) {
        qCWarning(lcInstance) << "could not claim the bus name:" << reply.error().message();
        return Claim::NoBus;
    }
    return Claim::AlreadyRunning;
}

SingleInstance::Answer SingleInstance::callRunning(QDBusConnection connection, const QString &method, QString *error)
{
    const auto message = QDBusMessage::createMethodCall(
        QString::fromLatin1(serviceName), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName), method);
    // Blocks the calling thread for up to 5000 ms; a timeout comes back as an error message and so
    // ends as None.
    const QDBusMessage answer = connection.call(message, QDBus::Block, 5000);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return Answer::Done;
    if (error)
        *error = answer.errorMessage();
    return answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ? Answer::Refused
                                                                                          : Answer::None;
}

bool SingleInstance::callerIsSameUser()
{
    if (!calledFromDBus())
        return true;
    // The bus itself names the uid behind the sender's unique name; a failed lookup counts as
    // another user.
    const QDBusReply<uint> uid = QDBusContext::connection().interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == uint(::getuid()))
        return true;
    qCWarning(lcInstance) << "refused a call from a peer of another user";
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the user who runs Brevanto may call it."));
    return false;
}

void SingleInstance::Activate()
{
    if (callerIsSameUser())
        serveUnlessLocked(&SingleInstance::activateRequested);
}

void SingleInstance::ToggleRecording()
{
    if (callerIsSameUser())
        serveUnlessLocked(&SingleInstance::toggleRecordingRequested);
}

void SingleInstance::serveUnlessLocked(void (SingleInstance::*request)())
{
    if (!calledFromDBus()) {
        Q_EMIT(this->*request)();
        return;
    }
    // Stops QtDBus from replying when the slot returns. serve() gets its own copy of the message,
    // because message() is valid only during the call.
    setDelayedReply(true);
    serve(message(), request);
}

QCoro::Task<> SingleInstance::serve(QDBusMessage call, void (SingleInstance::*request)())
{
    QPointer<SingleInstance> self(this);
    const QPointer<UserPresence> presence(m_presence ? m_presence.data() : ScreenLock::desktopReading());
    const bool locked = co_await ScreenLock::lockedNow(presence);
    // The object may have been destroyed during the wait, so no member is touched before this
    // test.
    if (!self)
        co_return;
    if (locked) {
        qCInfo(lcInstance) << "refused a call while the screen is locked:" << call.member();
        m_connection.send(call.createErrorReply(QDBusError::AccessDenied,
                                                localized(u"Unlock your screen to use Brevanto from other programs.")));
        co_return;
    }
    Q_EMIT(this->*request)();
    m_connection.send(call.createReply());
}
