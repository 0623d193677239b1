#include "platform/RealtimePriority.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLoggingCategory>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/PlatformLog.h"

namespace {

// Low among real-time threads: above every ordinary process, below the sound server.
constexpr int capturePriority = 5;
// rtkit grants real-time only to processes that bound a real-time thread's CPU time.
constexpr rlim_t rtTimeLimitUs = 200000;

bool viaRtkit(pid_t tid)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rtTimeLimitUs)) {
        limit.rlim_cur = limit.rlim_max = rtTimeLimitUs;
        setrlimit(RLIMIT_RTTIME, &limit);
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.RealtimeKit1"), QStringLiteral("/org/freedesktop/RealtimeKit1"),
        QStringLiteral("org.freedesktop.RealtimeKit1"), QStringLiteral("MakeThreadRealtime"));
    call << quint64(tid) << quint32(capturePriority);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    qCDebug(lcAudio).noquote() << "rtkit refused real-time:" << reply.errorMessage();
    return false;
}
}

bool raiseThreadPriority()
{
    sched_param param{};
    param.sched_priority = capturePriority;
    // Children of this thread (there are none by design) would not inherit it.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
        return true;
    return viaRtkit(pid_t(::syscall(SYS_gettid)));
}
