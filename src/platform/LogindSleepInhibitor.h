#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>

#include "platform/SleepInhibitor.h"

// logind's "sleep:idle" block inhibitor: logind keeps it while we hold the file
// descriptor it hands out, and drops it when that descriptor closes, so a crash
// never leaves the machine awake. Wakes come from logind's PrepareForSleep(false).
// Where no logind answers, it says so once in the log and does nothing.
class LogindSleepInhibitor final : public SleepInhibitor
{
    Q_OBJECT
public:
    explicit LogindSleepInhibitor(QDBusConnection systemBus = QDBusConnection::systemBus(), QObject *parent = nullptr);
    ~LogindSleepInhibitor() override;

    void acquire() override;
    void release() override;
    bool isHeld() const override { return m_wanted; }

    // logind's descriptor is held right now.
    bool holdsLock() const { return m_lockFd >= 0; }

Q_SIGNALS:
    void holdsLockChanged(bool holds);

private:
    Q_SLOT void onPrepareForSleep(bool goingToSleep);
    QCoro::Task<> takeLock(quint64 request);
    void closeLock();
    void reportUnavailable(const QString &why);

    QDBusConnection m_bus;
    bool m_wanted = false;
    quint64 m_request = 0; // tells a late answer from the current request
    int m_lockFd = -1;
    bool m_reportedUnavailable = false;
};
