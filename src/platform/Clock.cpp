/*
 * Backs the process's real clock with Qt's monotonic timer, UTC date and coroutine timer.
 */
#include "platform/Clock.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

namespace {

class SystemClock final : public Clock
{
public:
    // Without this start, elapsed() would be undefined.
    SystemClock() { m_elapsed.start(); }

    std::chrono::milliseconds monotonicNow() const override { return std::chrono::milliseconds(m_elapsed.elapsed()); }

    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }

    QCoro::Task<> sleep(std::chrono::milliseconds duration) override { co_await QCoro::sleepFor(duration); }

private:
    QElapsedTimer m_elapsed; // CLOCK_MONOTONIC
};

}

Clock *Clock::system()
{
    // Built on the first call, so monotonic time counts from then.
    static SystemClock clock;
    return &clock;
}
