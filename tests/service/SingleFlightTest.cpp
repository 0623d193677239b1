/*
 * Tests that overlapping calls to run() share one execution, that cancel() frees the waiters, and
 * that a finished flight makes way for a new one. The work sleeps on a ManualClock, so a flight
 * stays open until the test calls advance().
 */
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include "service/SingleFlight.h"
#include "support/ManualClock.h"
#include "support/TaskOutcome.h"

using namespace std::chrono_literals;

namespace {

TEST(SingleFlight, CallersDuringAFlightShareItsOutcome)
{
    ManualClock clock;
    SingleFlight<int> flight;
    int started = 0;
    auto work = [&]() -> QCoro::Task<int> {
        // Keeps this run's own number across the sleep: run 1 returns 41 and run 2 throws.
        const int run = ++started;
        co_await clock.sleep(1s);
        if (run == 2)
            throw std::runtime_error("second run failed");
        co_return 40 + run;
    };
    std::vector<int> results;
    auto caller = [&]() -> QCoro::Task<> { results.push_back(co_await flight.run(work)); };

    // QCoro tasks start at once and run to their first suspension, so all three callers are
    // already waiting here.
    auto a = caller(), b = caller(), c = caller();
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(flight.isRunning());
    clock.advance(1s);
    EXPECT_EQ(results, (std::vector<int>{41, 41, 41}));
    EXPECT_FALSE(flight.isRunning());

    // The next call starts a new flight; its error reaches every waiter.
    auto first = flight.run(work);
    auto second = flight.run(work);
    clock.advance(1s);
    EXPECT_EQ(started, 2);
    for (auto *task : {&first, &second}) {
        auto outcome = awaitTask(std::move(*task));
        EXPECT_EQ(outcome.errorText().find("second run failed") != std::string::npos, true);
    }
}

TEST(SingleFlight, CancelReleasesTheWaitersAndDropsTheLateOutcome)
{
    ManualClock clock;
    SingleFlight<int> flight;
    int started = 0;
    auto work = [&]() -> QCoro::Task<int> {
        ++started;
        co_await clock.sleep(1s);
        co_return started;
    };
    bool resumed = false;
    auto waiter = [&]() -> QCoro::Task<int> {
        // The destructor runs when the coroutine body is left, even by an exception, so the flag
        // shows the resumption although co_await throws.
        struct Mark
        {
            bool &flag;
            ~Mark() { flag = true; }
        } mark{resumed};
        co_return co_await flight.run(work);
    };
    auto old = waiter();
    flight.cancel();
    // Not from inside cancel(): its caller finishes what it was changing first.
    EXPECT_FALSE(resumed);
    auto outcome = awaitTask(std::move(old));
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(outcome.errorAs<CancellationError>());

    // A flight started after the cancel is not disturbed by the old one ending.
    auto fresh = flight.run(work);
    // The cancelled run still has its sleeper in the clock. Both deadlines are 1 s and equal keys
    // keep insertion order, so the old run ends first, while the fresh flight is open.
    clock.advance(1s);
    auto freshOutcome = awaitTask(std::move(fresh));
    ASSERT_TRUE(freshOutcome.ok());
    EXPECT_EQ(*freshOutcome.value, 2);
    EXPECT_FALSE(flight.isRunning());
}

TEST(SingleFlight, WorkThatEndsAtOnce)
{
    SingleFlight<> flight;
    int runs = 0;
    // Without a suspension the flight is over before run() returns; the second call must still
    // start its own run, giving 2.
    auto work = [&]() -> QCoro::Task<> {
        ++runs;
        co_return;
    };
    EXPECT_TRUE(awaitTask(flight.run(work)).ok());
    EXPECT_TRUE(awaitTask(flight.run(work)).ok());
    EXPECT_EQ(runs, 2);
}

}
