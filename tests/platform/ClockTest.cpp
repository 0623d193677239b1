/*
 * Two coroutines sleep on a manually advanced clock, and each resumes only once the clock reaches
 * its deadline, the shorter sleep first although it started second.
 */
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include "support/ManualClock.h"

using namespace std::chrono_literals;

TEST(ManualClock, SleepersWakeAtTheirDeadline)
{
    ManualClock clock;
    std::vector<int> woke;
    auto sleeper = [&](std::chrono::milliseconds d, int id) -> QCoro::Task<> {
        co_await clock.sleep(d);
        woke.push_back(id);
    };
    auto a = sleeper(5000ms, 1);
    auto b = sleeper(1000ms, 2);
    clock.advance(999ms);
    EXPECT_TRUE(woke.empty());
    // 999 + 1 = 1000 ms: a sleeper is due when the time equals its deadline.
    clock.advance(1ms);
    EXPECT_EQ(woke, std::vector<int>{2});
    clock.advance(4000ms);
    EXPECT_EQ(woke, (std::vector<int>{2, 1}));
    EXPECT_EQ(clock.monotonicNow(), 5000ms);
}
