#include "platform/DesktopPresence.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroFuture>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <ctime>

#include "platform/Clock.h"
#include "platform/DisplaySession.h"
#include "platform/PlatformLog.h"
#include "platform/X11IdleTime.h"

namespace {

// A reading is only worth something while it is fresh; a desktop service that
// hangs must not hold up the next one for D-Bus's default 25 s.
constexpr int callTimeoutMs = 2000;

QDBusMessage sessionPropertiesCall()
{
    // "auto" is this process's session, or the user's graphical one when the app
    // was started outside a session (by a user service manager, for instance).
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << QStringLiteral("org.freedesktop.login1.Session");
    return call;
}

QDBusMessage screenSaverCall()
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetActive"));
}

QDBusMessage screenSaverIdleCall()
{
    return QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetSessionIdleTime"));
}

QDBusMessage mutterIdleCall()
{
    return QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
        QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"));
}

// The first argument of a reply, unwrapped from a property's variant.
std::optional<QVariant> replyValue(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QVariant value = reply.arguments().constFirst();
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Only a real boolean counts; anything else is no answer.
std::optional<bool> boolReply(const QDBusMessage &reply)
{
    const auto value = replyValue(reply);
    if (!value || value->typeId() != QMetaType::Bool)
        return std::nullopt;
    return value->toBool();
}

std::optional<quint64> millisecondsReply(const QDBusMessage &reply, QMetaType::Type type = QMetaType::ULongLong)
{
    const auto value = replyValue(reply);
    if (!value || value->typeId() != type)
        return std::nullopt;
    return value->toULongLong();
}

// The login session's properties (a{sv}); empty when logind did not answer.
QVariantMap sessionProperties(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QVariantMap>(reply.arguments().constFirst());
}

// logind's idle hint, set by the desktop's idle manager when it declares the
// session idle (GNOME does, whatever the display server): seconds since then,
// or 0 while active. None when no idle manager ever set it.
std::optional<double> logindIdleSeconds(const QVariantMap &session)
{
    const QVariant hint = session.value(QStringLiteral("IdleHint"));
    const QVariant since = session.value(QStringLiteral("IdleSinceHintMonotonic"));
    if (hint.typeId() != QMetaType::Bool || since.typeId() != QMetaType::ULongLong || since.toULongLong() == 0)
        return std::nullopt;
    if (!hint.toBool())
        return 0.0;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const double nowUs = double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
    return std::max(0.0, (nowUs - double(since.toULongLong())) / 1e6);
}

// Built outside the coroutine: g++ 12 mishandles temporaries (such as a lambda)
// that live across a co_await, so the coroutine only awaits a named future.
QFuture<std::optional<std::uint32_t>> queryOffThread(std::shared_ptr<X11IdleTime> x11)
{
    return QtConcurrent::run([x11 = std::move(x11)] { return x11->query(); });
}

}

DesktopPresence::Sources DesktopPresence::desktopSources()
{
    return Sources{QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                   DisplaySession::isWayland() ? QByteArray() : qgetenv("DISPLAY")};
}

DesktopPresence::DesktopPresence(Sources sources, Clock *clock, QObject *parent)
    : UserPresence(parent), m_systemBus(std::move(sources.systemBus)), m_sessionBus(std::move(sources.sessionBus)),
      m_clock(clock ? clock : Clock::system()),
      m_x11(sources.x11Display.isEmpty() ? nullptr : std::make_shared<X11IdleTime>(sources.x11Display))
{
    // The first question should not have to answer from nothing.
    requestRefresh();
}

DesktopPresence::~DesktopPresence() = default;

bool DesktopPresence::readingIsFresh() const
{
    return m_readAt && m_clock->monotonicNow() - *m_readAt <= maxReadingAge;
}

bool DesktopPresence::screenLocked() const
{
    return readingIsFresh() && m_locked;
}

std::optional<double> DesktopPresence::idleSeconds() const
{
    return readingIsFresh() ? m_idleSeconds : std::nullopt;
}

void DesktopPresence::requestRefresh()
{
    if (m_readingsInFlight > 0)
        return;
    refresh();
}

QCoro::Task<> DesktopPresence::refresh()
{
    QPointer<DesktopPresence> self(this);
    ++m_readingsInFlight;
    const quint64 reading = ++m_readingsStarted;
    // All questions go out at once; the answers are gathered below.
    QDBusPendingCall sessionCall = m_systemBus.asyncCall(sessionPropertiesCall(), callTimeoutMs);
    QDBusPendingCall screenSaver = m_sessionBus.asyncCall(screenSaverCall(), callTimeoutMs);
    QDBusPendingCall mutterIdle = m_sessionBus.asyncCall(mutterIdleCall(), callTimeoutMs);
    QDBusPendingCall screenSaverIdle = m_sessionBus.asyncCall(screenSaverIdleCall(), callTimeoutMs);
    const std::shared_ptr<X11IdleTime> x11 = m_x11;

    const QDBusMessage sessionReply = co_await sessionCall;
    const QDBusMessage screenSaverReply = co_await screenSaver;
    const QDBusMessage mutterIdleReply = co_await mutterIdle;
    const QDBusMessage screenSaverIdleReply = co_await screenSaverIdle;
    const QVariantMap session = sessionProperties(sessionReply);

    // The first source that sees every client's input: GNOME's idle monitor; the
    // screen saver's idle time (KDE answers in milliseconds; on Wayland it
    // refuses); logind's idle hint; the X server only outside Wayland (x11 is
    // null there), where it would see only X clients' input.
    QString idleSource;
    std::optional<double> idleSeconds;
    const std::optional<quint64> mutterMs = millisecondsReply(mutterIdleReply);
    const std::optional<quint64> screenSaverMs = millisecondsReply(screenSaverIdleReply, QMetaType::UInt);
    const std::optional<double> logindIdle = logindIdleSeconds(session);
    if (mutterMs) {
        idleSource = QStringLiteral("GNOME idle monitor");
        idleSeconds = double(*mutterMs) / 1000.0;
    } else if (screenSaverMs) {
        idleSource = QStringLiteral("screen saver");
        idleSeconds = double(*screenSaverMs) / 1000.0;
    } else if (logindIdle) {
        idleSource = QStringLiteral("logind idle hint");
        idleSeconds = logindIdle;
    } else if (x11) {
        QFuture<std::optional<std::uint32_t>> query = queryOffThread(x11);
        const std::optional<std::uint32_t> ms = co_await query;
        if (ms) {
            idleSource = QStringLiteral("X11 screen saver extension");
            idleSeconds = double(*ms) / 1000.0;
        }
    }
    if (!self)
        co_return;
    --m_readingsInFlight;
    // Readings may overlap; one that began earlier never replaces a later one.
    if (reading < m_readingApplied)
        co_return;
    m_readingApplied = reading;

    QStringList lockSources;
    bool locked = false;
    if (const QVariant hint = session.value(QStringLiteral("LockedHint")); hint.typeId() == QMetaType::Bool) {
        lockSources << QStringLiteral("logind");
        locked = locked || hint.toBool();
    }
    if (const auto active = boolReply(screenSaverReply)) {
        lockSources << QStringLiteral("screen saver");
        locked = locked || *active;
    }
    if (lockSources.isEmpty())
        warnLockUnknown();
    m_locked = locked;
    m_idleSeconds = idleSeconds;
    m_readAt = m_clock->monotonicNow();
    reportSources(lockSources, idleSource);
}

// One line when what the desktop offers changes, not one per reading.
void DesktopPresence::reportSources(const QStringList &lockSources, const QString &idleSource)
{
    const QString summary = lockSources.join(QLatin1String(", ")) + QLatin1Char('/') + idleSource;
    if (m_reportedSources == summary)
        return;
    m_reportedSources = summary;
    if (lockSources.isEmpty() && idleSource.isEmpty()) {
        qCInfo(lcPresence) << "neither screen lock nor idle time is available: the user never counts as away";
        return;
    }
    const QString nothing = QStringLiteral("nothing");
    qCInfo(lcPresence).noquote() << QStringLiteral("screen lock from %1; idle time from %2")
                                        .arg(lockSources.isEmpty() ? nothing : lockSources.join(QLatin1String(", ")),
                                             idleSource.isEmpty() ? nothing : idleSource);
}

void DesktopPresence::warnLockUnknown()
{
    if (std::exchange(m_lockUnknownWarned, true))
        return;
    qCWarning(lcPresence) << "neither logind's LockedHint nor org.freedesktop.ScreenSaver answers: a locked screen"
                             " cannot be told, so other programs are served as if it were unlocked";
}
