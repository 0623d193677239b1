/*
 * Keeps logind's inhibitor descriptor open while the caller wants the machine awake. acquire notes
 * the wish and sends an asynchronous request, takeLock stores the descriptor once the answer
 * arrives, and release closes it. m_wanted is the wish and m_lockFd the fact, so they differ while
 * an answer is pending or after a failure.
 */
#include "platform/LogindSleepInhibitor.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>
#include <QPointer>

#include <fcntl.h>
#include <unistd.h>

#include "platform/PlatformLog.h"

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

}

LogindSleepInhibitor::LogindSleepInhibitor(QDBusConnection systemBus, QObject *parent)
    : SleepInhibitor(parent), m_bus(std::move(systemBus))
{
    // Bound to logind's name, so only logind itself can make us believe in a wake.
    if (!m_bus.connect(logindService, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                       SLOT(onPrepareForSleep(bool))))
        reportUnavailable(m_bus.isConnected() ? m_bus.lastError().message() : QStringLiteral("no system bus"));
}

LogindSleepInhibitor::~LogindSleepInhibitor()
{
    // Closed directly rather than through closeLock, which would emit a signal from an object
    // being destroyed.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

void LogindSleepInhibitor::acquire()
{
    // Calls are not counted: one release undoes any number of acquires.
    if (m_wanted)
        return;
    m_wanted = true;
    takeLock(++m_request);
}

void LogindSleepInhibitor::release()
{
    if (!m_wanted)
        return;
    m_wanted = false;
    ++m_request; // an answer still on its way is dropped, closing its descriptor
    closeLock();
}

// Only the newest request may store a descriptor. If acquire sends request 1, release moves the
// counter to 2 and acquire sends 3, the answer to 1 is dropped and the answer to 3 is kept.
QCoro::Task<> LogindSleepInhibitor::takeLock(quint64 request)
{
    // Turns null if the object is deleted during the wait, so it is tested before any member is
    // read.
    QPointer<LogindSleepInhibitor> self(this);
    auto call = QDBusMessage::createMethodCall(logindService, managerPath, managerInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Brevanto") << QStringLiteral("Recording a meeting")
         << QStringLiteral("block");
    QDBusPendingCall pending = m_bus.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    // The reply's own copy of the descriptor closes when it goes out of scope.
    if (!self || request != m_request)
        co_return;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // m_wanted stays true here, so a new attempt takes a release followed by an acquire.
        reportUnavailable(reply.errorMessage());
        co_return;
    }
    const auto fd = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    // The duplicate outlives the reply, and close-on-exec stops child programs from inheriting it
    // and prolonging the lock.
    const int lockFd = fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (lockFd < 0) {
        reportUnavailable(QStringLiteral("logind answered without a descriptor"));
        co_return;
    }
    closeLock();
    m_lockFd = lockFd;
    qCInfo(lcPower) << "keeping the machine awake while recording";
    Q_EMIT holdsLockChanged(true);
}

void LogindSleepInhibitor::closeLock()
{
    if (m_lockFd < 0)
        return;
    ::close(m_lockFd);
    // Cleared before the signal, so a listener asking holdsLock already gets false.
    m_lockFd = -1;
    qCInfo(lcPower) << "the machine may sleep again";
    Q_EMIT holdsLockChanged(false);
}

void LogindSleepInhibitor::onPrepareForSleep(bool goingToSleep)
{
    // logind sends true before sleeping and false after waking.
    if (!goingToSleep) {
        qCInfo(lcPower) << "the machine woke up";
        Q_EMIT machineWoke();
    }
}

void LogindSleepInhibitor::reportUnavailable(const QString &why)
{
    if (m_reportedUnavailable)
        return;
    m_reportedUnavailable = true;
    qCInfo(lcPower).noquote() << "logind is not available, the machine may sleep while recording:" << why;
}
