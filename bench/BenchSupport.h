#pragma once

// What several benchmarks share: a network that never changes, the process's CPU
// time, and a coroutine wait on a condition.
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <chrono>
#include <functional>
#include <sys/resource.h>

#include "platform/NetworkMonitor.h"

namespace bench {

class SteadyNetwork final : public NetworkMonitor
{
public:
    Path current() const override { return {}; }
};

// User and system CPU seconds of this process so far.
inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resumes once the condition holds, looking every `poll`.
inline QCoro::Task<> waitUntil(std::function<bool()> condition,
                               std::chrono::milliseconds poll = std::chrono::milliseconds(5))
{
    while (!condition())
        co_await QCoro::sleepFor(poll);
}

}
