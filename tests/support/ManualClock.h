#pragma once

#include <QTimeZone>
#include <coroutine>
#include <map>

#include "platform/Clock.h"

// A clock that moves only when the test says so. Sleepers resume inside
// advance(), in the order their deadlines fall due.
class ManualClock final : public Clock
{
    Q_OBJECT
public:
    explicit ManualClock(QDateTime wallStart = QDateTime(QDate(2026, 3, 5), QTime(14, 0), QTimeZone::utc()))
        : m_wallStart(wallStart)
    {}

    std::chrono::milliseconds monotonicNow() const override { return m_now; }
    QDateTime wallNow() const override { return m_wallStart.addMSecs(m_now.count()); }

    QCoro::Task<> sleep(std::chrono::milliseconds duration) override { co_await Sleep{this, m_now + duration}; }

    // Moves time forward; every sleeper whose deadline falls inside resumes at its deadline.
    void advance(std::chrono::milliseconds by)
    {
        const auto end = m_now + by;
        while (!m_sleepers.empty() && m_sleepers.begin()->first <= end) {
            auto next = m_sleepers.begin();
            m_now = std::max(m_now, next->first);
            auto handle = next->second;
            m_sleepers.erase(next);
            handle.resume();
        }
        m_now = end;
    }

    std::size_t sleeperCount() const { return m_sleepers.size(); }

private:
    struct Sleep
    {
        ManualClock *clock;
        std::chrono::milliseconds deadline;
        bool await_ready() const noexcept { return clock->m_now >= deadline; }
        void await_suspend(std::coroutine_handle<> h) { clock->m_sleepers.emplace(deadline, h); }
        void await_resume() const noexcept {}
    };

    QDateTime m_wallStart;
    std::chrono::milliseconds m_now{0};
    std::multimap<std::chrono::milliseconds, std::coroutine_handle<>> m_sleepers;
};
