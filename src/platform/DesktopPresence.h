#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <chrono>
#include <memory>

#include "platform/UserPresence.h"

class Clock;
class X11IdleTime;

// The user's presence as the Linux desktop reports it.
// Screen lock: logind's LockedHint of this login session, or an active
// org.freedesktop.ScreenSaver (either one counts as locked).
// Idle time: the first of GNOME's idle monitor (X11 and Wayland), the screen
// saver's session idle time (KDE on X11), logind's IdleHint (set by the
// desktop's idle manager), and, outside Wayland sessions only, the X server's
// screen-saver extension; none present means the idle time is unknown and the
// user is never away for lack of input.
// Readings are asynchronous D-Bus calls (and an X round trip on a worker
// thread); at most one background reading runs at a time. A reading older than
// maxReadingAge is not trusted: a lock seen long ago says nothing about now, so
// the user then counts as present until the next reading arrives.
// Where neither lock source answers, a locked screen cannot be told from an
// unlocked one and counts as unlocked; that is logged once.
class DesktopPresence final : public UserPresence
{
    Q_OBJECT
public:
    struct Sources
    {
        QDBusConnection systemBus;  // logind
        QDBusConnection sessionBus; // the screen saver and GNOME's idle monitor
        QByteArray x11Display;      // empty: no X server to ask
    };
    // This process's desktop: the real buses, and $DISPLAY unless the session
    // runs on Wayland, where an X server sees only the input of X clients.
    static Sources desktopSources();

    // Callers that ask every few seconds always find a reading younger than this.
    static constexpr std::chrono::seconds maxReadingAge{15};

    explicit DesktopPresence(Sources sources, Clock *clock = nullptr, QObject *parent = nullptr);
    ~DesktopPresence() override;

    bool screenLocked() const override;
    std::optional<double> idleSeconds() const override;

    // Takes a complete new reading; ends when every source answered or timed out.
    QCoro::Task<> refresh();

protected:
    void requestRefresh() override;

private:
    bool readingIsFresh() const;
    void reportSources(const QStringList &lockSources, const QString &idleSource);
    void warnLockUnknown();

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    Clock *m_clock;
    std::shared_ptr<X11IdleTime> m_x11;
    bool m_locked = false;
    std::optional<double> m_idleSeconds;
    std::optional<std::chrono::milliseconds> m_readAt;
    int m_readingsInFlight = 0;
    quint64 m_readingsStarted = 0;
    quint64 m_readingApplied = 0;
    std::optional<QString> m_reportedSources;
    bool m_lockUnknownWarned = false;
};
