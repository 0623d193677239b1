#include <gtest/gtest.h>
#include <cmath>

#include "platform/CaptureClock.h"
#include "platform/PulseConnection.h"

using namespace std::chrono;

namespace {
constexpr int rate = 48000;
constexpr qint64 block = 480; // 10 ms reads

// Reads `seconds` of a stream whose true origin is `origin(t)` (ns); the server's
// estimate of each read runs late by `late(t)` (ns). Returns the largest error of the
// clock's times against the truth after the first `settle` seconds.
double worstError(double seconds, const std::function<double(double)> &origin, const std::function<double(double)> &late,
                  double settle = 0)
{
    CaptureClock clock;
    double worst = 0;
    qint64 frames = 0;
    for (double t = 0; t < seconds; t += double(block) / rate) {
        const double truth = origin(t) + double(frames) * 1e9 / rate;
        const nanoseconds got = clock.steady(nanoseconds(qint64(truth + late(t))), rate);
        if (t >= settle)
            worst = std::max(worst, std::fabs(double(got.count()) - truth) / 1e6);
        clock.count(block);
        frames += block;
    }
    return worst;
}
}

TEST(CaptureClock, CountsSamplesFromTheEarliestEstimateAndFollowsDriftAndJumps)
{
    const auto fixed = [](double) { return 1e9; };
    const auto exact = [](double) { return 0.0; };
    // PipeWire's pulse layer: the estimate wanders 0..35 ms late over seconds, and
    // is seldom exact; the samples themselves come at the exact rate.
    const auto wandering = [](double t) { return 17.5e6 + 17.5e6 * std::sin(t * 1.3); };
    EXPECT_LT(worstError(60, fixed, exact), 0.01);
    EXPECT_LT(worstError(60, fixed, wandering, 5), 1.0) << "once an estimate came close, the wander does not reach the times";
    // Jitter of a millisecond either side of the truth: the times keep within it.
    const auto jitter = [](double t) { return 1e6 * std::sin(t * 97.0); };
    EXPECT_LT(worstError(60, fixed, jitter), 2.01);

    // A device clock 100 ppm slower or faster than the system's.
    const auto slower = [](double t) { return 1e9 + t * 1e9 * 100e-6; };
    const auto faster = [](double t) { return 1e9 - t * 1e9 * 100e-6; };
    EXPECT_LT(worstError(600, slower, exact), 1.0);
    EXPECT_LT(worstError(600, faster, exact), 0.01);

    // Samples lost without a hole: the stream's time jumps 300 ms later at 5 s.
    const auto jumped = [](double t) { return t < 5 ? 1e9 : 1.3e9; };
    EXPECT_LT(worstError(10, jumped, exact, 5.01), 0.01);
}

// The server's report dates the sample at its write index; the read index lies the
// unread samples before it. Without a report made while data flowed there is none.
TEST(CaptureClock, AReportDatesTheReadIndexFromTheServersMoment)
{
    const auto wallNow = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    pa_timing_info timing{};
    timing.timestamp = timeval{time_t(wallNow / 1000000), suseconds_t(wallNow % 1000000)};
    timing.source_usec = 10000;
    timing.sink_usec = 4000; // a monitor: its samples sound this much after they leave
    timing.write_index = 4800 * 2 * 4; // 100 ms of stereo float
    timing.read_index = 0;
    const auto expected = steadyNow() - milliseconds(10) + milliseconds(4) - milliseconds(100);
    const auto got = reportedReadIndexTime(timing, 48000, 8);
    ASSERT_TRUE(got);
    EXPECT_LT(std::abs(duration_cast<microseconds>(*got - expected).count()), 1000);

    timing.read_index_corrupt = 1;
    EXPECT_FALSE(reportedReadIndexTime(timing, 48000, 8));
    timing.read_index_corrupt = 0;
    timing.write_index = 0;
    EXPECT_FALSE(reportedReadIndexTime(timing, 48000, 8));
}

// Between reports the clock counts on from the origin it has.
TEST(CaptureClock, WithoutANewReportTheCountCarriesOnAndAGuessGivesWayToTheFirstReport)
{
    CaptureClock clock;
    EXPECT_EQ(clock.steady(seconds(5), rate), seconds(5));
    clock.count(rate);
    EXPECT_EQ(clock.steady(std::nullopt, rate), seconds(6));
    clock.count(rate / 2);
    EXPECT_EQ(clock.steady(seconds(4), rate), seconds(4)) << "an earlier report moves the origin";
    clock.count(rate / 2);
    EXPECT_EQ(clock.steady(std::nullopt, rate), milliseconds(4500));

    // A guess made before any report serves only until the first report, even a
    // later one (a monitor's samples sound after they could be read).
    CaptureClock guessed;
    EXPECT_EQ(guessed.steady(seconds(5), rate, true), seconds(5));
    guessed.count(rate);
    EXPECT_EQ(guessed.steady(seconds(6), rate, true), seconds(6)) << "a second guess changes nothing";
    EXPECT_EQ(guessed.steady(milliseconds(6010), rate), milliseconds(6010));
    guessed.count(rate);
    EXPECT_EQ(guessed.steady(std::nullopt, rate), milliseconds(7010));
}
