#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/CaptureClock.h"
#include "platform/PulseConnection.h"

using namespace std::chrono;

namespace {
constexpr int rate = 48000;
constexpr qint64 block = 480; // 10 ms reads

struct Errors
{
    double worst = 0;                // largest error of the times against the truth, ms
    double least = 1e9, most = -1e9; // the range the errors took, ms
};

// Reads `seconds` of a stream whose true origin is `origin(t)` (ns); the server's
// estimate of each read runs late by `late(t)` (ns). The errors of the clock's
// times against the truth after the first `settle` seconds.
Errors errors(double seconds, const std::function<double(double)> &origin, const std::function<double(double)> &late,
              double settle = 0)
{
    CaptureClock clock;
    Errors e;
    qint64 frames = 0;
    for (double t = 0; t < seconds; t += double(block) / rate) {
        const double truth = origin(t) + double(frames) * 1e9 / rate;
        const nanoseconds got = clock.steady(nanoseconds(qint64(truth + late(t))), rate);
        const double error = (double(got.count()) - truth) / 1e6;
        if (t >= settle) {
            e.worst = std::max(e.worst, std::fabs(error));
            e.least = std::min(e.least, error);
            e.most = std::max(e.most, error);
        }
        clock.count(block);
        frames += block;
    }
    return e;
}

// PipeWire's pulse layer dates a report when it answers, anywhere in the graph
// cycle after the samples came in: late by 0 to 21 ms, at random.
double cycleLate(double t)
{
    std::uint64_t x = std::uint64_t(t * 100 + 0.5) * 6364136223846793005ULL + 1442695040888963407ULL;
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 32;
    return double(x % 21333) * 1e3;
}
}

TEST(CaptureClock, CountsSamplesFromTheEarliestEstimateAndMovesOnlyOnLastingEvidence)
{
    const auto fixed = [](double) { return 1e9; };
    const auto exact = [](double) { return 0.0; };
    const auto slower = [](double t) { return 1e9 + t * 1e9 * 100e-6; };
    const auto faster = [](double t) { return 1e9 - t * 1e9 * 100e-6; };
    // Samples lost without a hole: a whole graph cycle at 5 s, or 300 ms.
    const auto cycleLost = [](double t) { return t < 5 ? 1e9 : 1e9 + 1024e9 / rate; };
    const auto farLost = [](double t) { return t < 5 ? 1e9 : 1.3e9; };
    // PipeWire under load also loses a part of a cycle (256 frames): less than the
    // reports' own lateness, and yet a lasting offset between two tracks.
    const auto partLost = [](double t) { return t < 5 ? 1e9 : 1e9 + 256e9 / rate; };
    struct Case
    {
        const char *name;
        double seconds;
        std::function<double(double)> origin, late;
        double settle;
        double worst;  // ms the times may stray from the truth after `settle`
        double spread; // ms the times may move in all (0: not checked)
    };
    const Case cases[] = {
        {"exact reports", 60, fixed, exact, 0, 0.01, 0.01},
        {"reports late by up to a graph cycle", 60, fixed, cycleLate, 3, 1.0, 0.5},
        {"jitter of a millisecond either way", 60, fixed, [](double t) { return 1e6 * std::sin(t * 97.0); }, 3, 2.01,
         0.3},
        {"reports always 4 ms late, give or take 0.3", 120, fixed,
         [](double t) { return 4e6 + 0.3e6 * std::sin(t * 97.0); }, 3, 4.31, 0.1},
        {"a device 100 ppm slow", 600, slower, exact, 0, 1.0, 0},
        {"a device 100 ppm fast", 600, faster, exact, 0, 1.0, 0},
        {"a device 100 ppm slow, reports late by up to a cycle", 300, slower, cycleLate, 3, 1.5, 0},
        {"a graph cycle lost, followed once confirmed", 10, cycleLost, exact, 5.35, 0.01, 0},
        {"a graph cycle lost under late reports", 12, cycleLost, cycleLate, 6.5, 1.0, 0},
        {"300 ms lost", 10, farLost, exact, 5.35, 0.01, 0},
        {"a part of a cycle lost", 10, partLost, exact, 5.35, 0.01, 0},
        {"a cycle lost while the stream settles", 10, [](double t) { return t < 0.6 ? 1e9 : 1e9 + 256e9 / rate; },
         exact, 0.95, 0.01, 0},
        {"a part of a cycle lost under reports late by up to a cycle", 20, partLost, cycleLate, 8, 1.0, 0},
        {"74 ms handed over at once (a buffer flushed)", 10, [](double t) { return t < 5 ? 1e9 : 1e9 - 74e6; }, exact,
         5.35, 0.01, 0},
        {"one report 6 ms early (a busy PulseAudio)", 20, fixed,
         [](double t) { return t >= 6 && t < 6.01 ? -6e6 : 1e6; }, 3, 1.01, 0.01},
        {"a busy server answers a few reports 150 ms late", 10, fixed,
         [](double t) { return (t >= 5 && t < 5.1) || (t >= 7 && t < 7.05) ? 150e6 : 0.0; }, 0, 0.01, 0.01},
        {"reports 15 ms late for 200 ms (a loaded machine)", 10, fixed,
         [](double t) { return t >= 5 && t < 5.2 ? 15e6 : 0.0; }, 0, 0.01, 0.01},
    };
    for (const Case &c : cases) {
        const Errors e = errors(c.seconds, c.origin, c.late, c.settle);
        EXPECT_LT(e.worst, c.worst) << c.name;
        if (c.spread > 0) {
            EXPECT_LT(e.most - e.least, c.spread)
                << c.name << ": the times moved between " << e.least << " and " << e.most << " ms";
        }
    }
    // Until a lost cycle is confirmed the times stay where they were.
    EXPECT_LT(errors(5.25, cycleLost, exact, 5).worst, 21.4);
    EXPECT_GT(errors(5.25, cycleLost, exact, 5).worst, 21.2);
}

// The server's report dates the sample at its write index; the read index lies the
// unread samples before it. Without a report made while data flowed there is none.
TEST(CaptureClock, AReportDatesTheReadIndexFromTheServersMoment)
{
    const auto wallNow = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    pa_timing_info timing{};
    timing.timestamp = timeval{time_t(wallNow / 1000000), suseconds_t(wallNow % 1000000)};
    timing.source_usec = 10000;
    timing.sink_usec = 4000;           // a monitor: its samples sound this much after they leave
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

namespace {
// As errors(), but the reads come a capture fragment (50 ms) apart and a read
// gets a report only when the clock asked for one, as the capture threads do.
Errors errorsAskingAsTheClockDoes(double seconds, const std::function<double(double)> &origin,
                                  const std::function<double(double)> &late, double settle, int *reports = nullptr)
{
    constexpr qint64 fragment = rate / 20;
    CaptureClock clock;
    Errors e;
    qint64 frames = 0;
    std::optional<double> askedAt;
    for (double t = 0; t < seconds; t += double(fragment) / rate) {
        const double truth = origin(t) + double(frames) * 1e9 / rate;
        std::optional<nanoseconds> estimate;
        if (!askedAt || t - *askedAt >= duration<double>(clock.reportInterval()).count() - 1e-9) {
            askedAt = t;
            estimate = nanoseconds(qint64(truth + late(t)));
            if (reports && t >= settle)
                ++*reports;
        }
        const double error = (double(clock.steady(estimate, rate).count()) - truth) / 1e6;
        if (t >= settle) {
            e.worst = std::max(e.worst, std::fabs(error));
            e.least = std::min(e.least, error);
            e.most = std::max(e.most, error);
        }
        clock.count(fragment);
        frames += fragment;
    }
    return e;
}
}

// Every report wakes the capture thread: a settled stream whose reports agree asks
// for one now and then, one that is settling or whose reports disagree at every read.
TEST(CaptureClock, AsksForReportsOftenOnlyWhileTheyDecideSomething)
{
    CaptureClock clock;
    EXPECT_EQ(clock.reportInterval(), CaptureClock::requestInterval) << "no origin yet";
    clock.steady(seconds(10), rate, true);
    EXPECT_EQ(clock.reportInterval(), CaptureClock::requestInterval) << "a guess is no origin";
    qint64 frames = 0;
    const auto report = [&](nanoseconds late) {
        clock.count(rate / 10);
        frames += rate / 10;
        clock.steady(seconds(10) + nanoseconds(frames * 1000000000 / rate) + late, rate);
    };
    for (int i = 0; i < 19; ++i)
        report(0ms);
    EXPECT_EQ(clock.reportInterval(), CaptureClock::requestInterval) << "still settling";
    report(0ms);
    report(0ms);
    EXPECT_EQ(clock.reportInterval(), CaptureClock::settledRequestInterval);
    report(25ms);
    EXPECT_EQ(clock.reportInterval(), CaptureClock::requestInterval) << "a report far off asks for more";
    report(0ms);
    EXPECT_EQ(clock.reportInterval(), CaptureClock::settledRequestInterval) << "dismissed by the next one";
    for (int i = 0; i < 6; ++i)
        report(25ms);
    EXPECT_EQ(clock.reportInterval(), CaptureClock::settledRequestInterval) << "the jump is followed";

    // Reports that agree are asked ten times a second once the stream has settled,
    // not at each of its twenty reads.
    int reports = 0;
    errorsAskingAsTheClockDoes(
        60, [](double) { return 1e9; }, [](double) { return 0.0; }, 10, &reports);
    EXPECT_LE(reports, 10 * 50 + 1);
}

// The times are as good with the reports the clock asks for as with one at every read.
// Asked as a fragment arrives, a report is answered right after the cycle that made
// it: late by a few milliseconds at most, now and then much later on a busy server.
// (Reports late by anything up to a whole cycle at every 50 ms read would pass the
// jump rule now and then, whichever reports are asked.)
TEST(CaptureClock, KeepsItsTimesWithTheReportsItAsksFor)
{
    const auto answeredAtRead = [](double t) { return cycleLate(t) / 8; };
    const auto busy = [](double t) { return (t >= 5 && t < 5.1) || (t >= 7 && t < 7.05) ? 150e6 : 0.0; };
    const auto fixed = [](double) { return 1e9; };
    const auto exact = [](double) { return 0.0; };
    const auto slower = [](double t) { return 1e9 + t * 1e9 * 100e-6; };
    const auto cycleLost = [](double t) { return t < 5 ? 1e9 : 1e9 + 1024e9 / rate; };
    // A loaded PipeWire loses a whole cycle of 256 frames, here before the clock has
    // judged a window of reports; its prompt reports jitter by a fraction of a
    // millisecond, and one now and then comes a few milliseconds late.
    const auto earlyPartLost = [](double t) { return t < 3 ? 1e9 : 1e9 + 256e9 / rate; };
    const auto jitter = [](double t) {
        return 0.4e6 * (1 + std::sin(t * 97.0)) + (std::fmod(t, 1.3) < 0.05 ? 5e6 : 0.0);
    };
    struct Case
    {
        const char *name;
        double seconds;
        std::function<double(double)> origin, late;
        double settle;
        double worst, spread; // ms, as in the case table above
    };
    // A jump is seen at the next report (up to settledRequestInterval) and then
    // confirmed over jumpConfirmation with a report at every read.
    const Case cases[] = {
        {"reports answered a little late", 120, fixed, answeredAtRead, 3, 1.0, 0.5},
        {"a busy server answers a few reports 150 ms late", 10, fixed, busy, 0, 0.01, 0.01},
        {"a device 100 ppm slow, reports answered a little late", 300, slower, answeredAtRead, 3, 1.5, 0},
        {"a graph cycle lost, followed once confirmed", 10, cycleLost, exact, 6.1, 0.01, 0},
        {"a graph cycle lost, reports answered a little late", 12, cycleLost, answeredAtRead, 6.5, 1.0, 0},
        {"74 ms handed over at once (a buffer flushed)", 10, [](double t) { return t < 5 ? 1e9 : 1e9 - 74e6; }, exact,
         6.1, 0.01, 0},
        {"reports that agree within a millisecond, one late now and then", 60, fixed, jitter, 3, 1.0, 0.5},
        {"a part of a cycle lost while settled reports agree", 6, earlyPartLost, jitter, 3.6, 1.0, 0},
        {"reports 4.3 ms late, all alike, for 0.8 s (PulseAudio after an uncork)", 10, fixed,
         [](double t) { return t >= 5 && t < 5.8 ? 4.3e6 : 0.0; }, 3, 0.01, 0.01},
        // A graph that shortens its cycle from 2048 frames to 256 makes a remapped
        // source lose 3584 frames; the first report after it may see a part only.
        {"74.7 ms lost, the first report seeing 7 ms of it", 8,
         [](double t) { return t < 5     ? 1e9
                               : t < 5.1 ? 1.007e9
                                         : 1e9 + 3584e9 / rate; }, exact, 5.7, 0.01, 0},
    };
    for (const Case &c : cases) {
        const Errors e = errorsAskingAsTheClockDoes(c.seconds, c.origin, c.late, c.settle);
        EXPECT_LT(e.worst, c.worst) << c.name;
        if (c.spread > 0) {
            EXPECT_LT(e.most - e.least, c.spread) << c.name << ": between " << e.least << " and " << e.most << " ms";
        }
    }
}

// Once a step is followed, the clock tells where it began: at the first report that
// lay off, never before the loss (that would move samples captured before it) and
// no later than the next report after it, the first read after it for a clock that
// asks at every read. Told once.
TEST(CaptureClock, TellsOnceWhereAFollowedStepBegan)
{
    constexpr qint64 fragment = rate / 20;
    const auto exact = [](double) { return 0.0; };
    const auto answeredAtRead = [](double t) { return cycleLate(t) / 8; };
    struct Case
    {
        const char *name;
        double step; // ns the times move at `at` seconds
        std::function<double(double)> late;
        double at = 5;
        bool everyRead = false;
    };
    const Case cases[] = {
        {"a part of a cycle lost", 256e9 / rate, exact},
        {"a part of a cycle lost, reports answered a little late", 256e9 / rate, answeredAtRead},
        {"a graph cycle lost", 1024e9 / rate, exact},
        {"74 ms handed over at once", -74e6, exact},
        {"a part of a cycle lost, asked at every read", 256e9 / rate, exact, 5.05, true},
        {"a graph cycle lost, asked at every read", 1024e9 / rate, exact, 5.1, true},
    };
    for (const Case &c : cases) {
        CaptureClock clock;
        if (c.everyRead)
            clock.askAtEveryRead();
        qint64 frames = 0;
        std::optional<double> askedAt;
        std::vector<std::pair<double, double>> told; // (read at, step start) in seconds
        double lossAt = 0;                           // the true time of the first sample after the loss
        for (double t = 0; t < 8; t += double(fragment) / rate) {
            const double origin = 1e9 + (t >= c.at - 1e-9 ? c.step : 0.0);
            const double truth = origin + double(frames) * 1e9 / rate;
            if (t < c.at - 1e-9)
                lossAt = truth + double(fragment) * 1e9 / rate + c.step;
            std::optional<nanoseconds> estimate;
            if (!askedAt || t - *askedAt >= duration<double>(clock.reportInterval()).count() - 1e-9) {
                askedAt = t;
                estimate = nanoseconds(qint64(truth + c.late(t)));
            }
            clock.steady(estimate, rate);
            if (const auto start = clock.takeStepStart()) {
                // While the stream settles an earlier report moves every sample so far.
                if (t < duration<double>(CaptureClock::settling).count())
                    EXPECT_NEAR(double(start->count()), 1e9, 3e6) << c.name << ": settling at " << t << " s";
                else
                    told.emplace_back(t, double(start->count()));
            }
            clock.count(fragment);
            frames += fragment;
        }
        ASSERT_EQ(told.size(), 1u) << c.name;
        EXPECT_GE(told[0].first, c.at + 0.3 - 1e-6) << c.name << ": told before the step was confirmed";
        EXPECT_GE(told[0].second, lossAt - 1e3) << c.name;
        const double latest = c.everyRead ? 0 : 1e9 * duration<double>(CaptureClock::settledRequestInterval).count();
        EXPECT_LE(told[0].second, lossAt + latest + 1e3) << c.name;
    }
}

// PipeWire's first report of a new stream may run late by up to a graph cycle; a
// later one that lies earlier moves the stream's times at once. The samples handed
// out meanwhile sat late by as much, so the move is told like a step from the first
// sample, unless it is too small to matter; a later report moves nothing.
TEST(CaptureClock, AnEarlierReportWhileSettlingIsToldAsAStepFromTheFirstSample)
{
    constexpr qint64 fragment = 480;
    struct Case
    {
        const char *name;
        std::vector<double> late; // ms each report runs late, one per read
        std::optional<double> told;
    };
    const Case cases[] = {
        {"first report 5.13 ms late", {5.13, 5.2, 0.1, 3.0}, 0.1},
        {"two corrections, told as each comes", {8.0, 4.0, 4.5, 0.0}, 0.0},
        {"corrections under a millisecond add up", {1.6, 1.0, 0.55, 0.55}, 0.55},
        {"under a millisecond", {0.6, 0.0, 0.3}, std::nullopt},
        {"later reports", {0.0, 5.0, 21.0}, std::nullopt},
    };
    for (const Case &c : cases) {
        CaptureClock clock;
        std::optional<nanoseconds> last;
        for (size_t i = 0; i < c.late.size(); ++i) {
            const double truth = 1e9 + double(i) * fragment * 1e9 / rate;
            const nanoseconds got = clock.steady(nanoseconds(qint64(truth + c.late[i] * 1e6)), rate);
            EXPECT_NEAR(double(got.count()),
                        truth + *std::min_element(c.late.begin(), c.late.begin() + long(i) + 1) * 1e6, 1)
                << c.name;
            if (const auto start = clock.takeStepStart())
                last = start;
            clock.count(fragment);
        }
        if (c.told)
            EXPECT_NEAR(last ? double(last->count()) : 0.0, 1e9 + *c.told * 1e6, 1) << c.name;
        else
            EXPECT_FALSE(last) << c.name;
    }
}

// After an uncork PulseAudio's reports of a monitor creep later for a while, by a few
// milliseconds over a second or a few, and fall back to where they were: no samples
// were lost, the stream still runs on the system's clock, so its times hold still.
// A creep may cross the jump bar on its way up, or outlast a window of reports.
TEST(CaptureClock, ReportsThatCreepLaterAndFallBackMoveNothing)
{
    struct Case
    {
        const char *name;
        double period; // s: up and back down in this time, again and again, from 4 s on
        double height; // ms it climbs to before it falls back
    };
    const Case cases[] = {
        {"4.7 ms in 0.9 s", 0.9, 4.7},
        {"4.7 ms in 4.2 s, beyond the jump bar for 0.3 s", 4.2, 4.7},
        {"3 ms in 5 s", 5.0, 3.0},
    };
    for (const Case &c : cases) {
        const auto creeping = [&c](double t) {
            return t < 4 ? 0.0 : std::fmod(t - 4, c.period) / c.period * c.height * 1e6;
        };
        const auto fixed = [](double) { return 1e9; };
        for (const bool everyRead : {true, false}) {
            const Errors e =
                everyRead ? errors(30, fixed, creeping, 2.5) : errorsAskingAsTheClockDoes(30, fixed, creeping, 2.5);
            EXPECT_LT(e.most - e.least, 0.1) << c.name << (everyRead ? ", a report at every read" : "")
                                             << ": the times moved between " << e.least << " and " << e.most << " ms";
        }
    }
}

// Told (late) of a queue that the reports leave out, the times move by its length
// at the next read, while settling and after, and the reports that still leave it
// out do not pull them back.
TEST(CaptureClock, AHeldBackLengthMovesTheTimesAtOnceAndForGood)
{
    const nanoseconds held = microseconds(3700);
    for (const double setAt : {1.0, 5.0, 9.0}) {
        CaptureClock clock;
        qint64 frames = 0;
        double worstAfter = 0;
        for (double t = 0; t < 20; t += double(block) / rate) {
            if (std::fabs(t - setAt) < 1e-9)
                clock.setHeldBack(held);
            // The reports leave the queue out: they date every sample `held` late.
            const double truth = 1e9 + double(frames) * 1e9 / rate;
            const double reported = truth + double(held.count());
            const nanoseconds got = clock.steady(nanoseconds(qint64(reported)), rate);
            if (t >= setAt)
                worstAfter = std::max(worstAfter, std::fabs(double(got.count()) - truth) / 1e6);
            clock.count(block);
            frames += block;
        }
        EXPECT_LT(worstAfter, 0.01) << "set at " << setAt << " s";
    }
}

// A step that shows in the last reports before a capture ends has no time left to
// be confirmed: the clock decides it on the reports there are and one last one.
// Reports that agree on a step are followed (samples lost or gained); late
// answers, a creep or a step below the bar for small steps move nothing.
TEST(CaptureClock, DecidesAStepItsLastReportsShowWhenTheCaptureEnds)
{
    constexpr qint64 fragment = rate / 10; // the capture's 100 ms reads
    constexpr double end = 8;
    const auto exact = [](double) { return 0.0; };
    struct Case
    {
        const char *name;
        double step; // ns the true origin moves at `at` (0: none)
        double at;   // s
        std::function<double(double)> late;
        double lastLate; // ns the last report is late
        bool followed;
    };
    const Case cases[] = {
        {"a graph cycle lost 0.35 s before the end", 256e9 / rate, end - 0.35, exact, 0, true},
        {"a graph cycle lost, one report after it and the last", 256e9 / rate, end - 0.15, exact, 0, true},
        {"a graph cycle lost, the last report a cycle late", 256e9 / rate, end - 0.35, exact, 5e6, true},
        {"a graph cycle lost, reports a little late", 256e9 / rate, end - 0.45,
         [](double t) { return std::fmod(t * 7.0, 1.0) * 0.8e6; }, 0.4e6, true},
        {"300 ms lost", 300e6, end - 0.25, exact, 0, true},
        {"74 ms handed over at once", -74e6, end - 0.25, exact, 0, true},
        {"a step below the bar for small steps", 4.5e6, end - 0.35, exact, 0, false},
        {"one late answer, the last on time", 0, 0, [](double t) { return t > end - 0.25 ? 9e6 : 0.0; }, 0, false},
        {"the last report alone late", 0, 0, exact, 6e6, false},
        {"late answers that disagree", 0, 0,
         [](double t) {
             return t > end - 0.35 ? (t < end - 0.25 ? 6e6 : t < end - 0.15 ? 9e6 : 11.5e6) : 0.0;
         },
         7.5e6, false},
        {"reports creeping up to 5.5 ms", 0, 0,
         [](double t) { return t > end - 1.5 ? (t - (end - 1.5)) / 1.5 * 5.5e6 : 0.0; }, 5.5e6, false},
    };
    for (const Case &c : cases) {
        CaptureClock clock;
        qint64 frames = 0;
        std::optional<double> askedAt;
        double lossAt = 0; // the true time of the first sample after the step
        const auto truthAt = [&](double t) {
            return 1e9 + (c.step != 0 && t >= c.at ? c.step : 0.0) + double(frames) * 1e9 / rate;
        };
        for (double t = 0; t < end - 1e-9; t += double(fragment) / rate) {
            if (c.step != 0 && t < c.at)
                lossAt = truthAt(t) + double(fragment) * 1e9 / rate + c.step;
            std::optional<nanoseconds> estimate;
            if (!askedAt || t - *askedAt >= duration<double>(clock.reportInterval()).count() - 1e-9) {
                askedAt = t;
                estimate = nanoseconds(qint64(truthAt(t) + c.late(t)));
            }
            clock.steady(estimate, rate);
            EXPECT_FALSE(clock.takeStepStart()) << c.name << ": confirmed before the end";
            clock.count(fragment);
            frames += fragment;
        }
        const double truth = truthAt(end);
        clock.settleTail(nanoseconds(qint64(truth + c.lastLate)), rate);
        const double error = (double(clock.steady(std::nullopt, rate).count()) - truth) / 1e6;
        const auto start = clock.takeStepStart();
        if (c.followed) {
            EXPECT_LT(std::fabs(error), 1.0) << c.name;
            if (!start) {
                ADD_FAILURE() << c.name << ": not followed";
                continue;
            }
            EXPECT_GE(double(start->count()), lossAt - 1e3) << c.name;
            EXPECT_LE(double(start->count()), lossAt + 100e6 + 1e3) << c.name;
        } else {
            EXPECT_LT(std::fabs(error + c.step / 1e6), 0.01) << c.name << ": the times moved";
            EXPECT_FALSE(start) << c.name;
        }
        EXPECT_FALSE(clock.takeStepStart()) << c.name << ": told twice";
    }
}

// The queue may also change while the stream runs: PulseAudio's grows by a few
// milliseconds when the monitored stream is uncorked, and a capture opened on
// another output starts with one that grows and then drains over a second or two.
// The reports move with the queue, the samples do not: told the queue's length as
// it goes (with the reports, or some reads after them), the times hold still.
TEST(CaptureClock, AQueueThatChangesUnderTheReportsMovesNothing)
{
    const auto uncorked = [](double t) { return t < 10 ? 0.0 : 3.458e6; };
    // 3.8 ms at the start, 4.9 ms half a second later, nothing two seconds after that.
    const auto reopened = [](double t) {
        return t < 0.5 ? 3.8e6 + t * 2.2e6 : std::max(0.0, 4.9e6 - (t - 0.5) * 2.45e6);
    };
    struct Case
    {
        const char *name;
        std::function<double(double)> queue; // ns the reports leave out at t
        double toldFrom;                     // s: the length is told from here on...
        double toldEvery;                    // ...this often...
        double toldLate;                     // ...as it was this long before
    };
    const Case cases[] = {
        {"grown at an uncork, told with the reports", uncorked, 2.5, 0.1, 0},
        {"grown at an uncork, told half a second later", uncorked, 2.5, 0.1, 0.5},
        {"growing and draining from the start, told with every report", reopened, 0.01, 0.01, 0},
    };
    for (const Case &c : cases) {
        CaptureClock clock;
        qint64 frames = 0;
        double worst = 0;
        std::optional<double> toldAt;
        for (double t = 0; t < 20; t += double(block) / rate) {
            if (t >= c.toldFrom - 1e-9 && (!toldAt || t - *toldAt >= c.toldEvery - 1e-9)) {
                toldAt = t;
                clock.setHeldBack(nanoseconds(qint64(c.queue(std::max(0.0, t - c.toldLate)))));
            }
            const double truth = 1e9 + double(frames) * 1e9 / rate;
            const nanoseconds got = clock.steady(nanoseconds(qint64(truth + c.queue(t))), rate);
            if (t >= c.toldFrom)
                worst = std::max(worst, std::fabs(double(got.count()) - truth) / 1e6);
            clock.count(block);
            frames += block;
        }
        EXPECT_LT(worst, 0.05) << c.name;
    }
}

// A capture opened again after the call moved to another output, as PulseAudio
// serves it: its delay queue fills and drains over its first second or so, and the
// length is told every tenth of a second. Now and then a length is told that no
// report shows (milliseconds longer), and a queue that drains at once moves the
// reports before its new length is told. Neither moves the times.
TEST(CaptureClock, ALengthOfTheQueueCountsWhereTheReportsShowIt)
{
    // Logged on a remapped output: 2.25 ms at the start, 4.8 ms half a second later,
    // nothing 1.4 s after the start.
    const auto filling = [](double t) {
        if (t < 0.45)
            return 2.25e6 + t / 0.45 * 2.55e6;
        return std::max(0.0, 4.8e6 - (t - 0.45) / 0.95 * 4.8e6);
    };
    // Logged on a null sink: 5.1 ms that drained at once.
    const auto drained = [](double t) { return t < 0.62 ? 5.1e6 : 0.0; };
    struct Case
    {
        const char *name;
        std::function<double(double)> queue; // ns the reports leave out at t
        std::vector<double> unseen;          // s: lengths told here lie 5 ms too long
    };
    const Case cases[] = {
        {"filling and draining", filling, {}},
        {"filling and draining, told too long twice", filling, {0.65, 0.95}},
        {"drained between two lengths", drained, {}},
        {"drained between two lengths, told too long before", drained, {0.45, 0.55}},
    };
    for (const Case &c : cases) {
        CaptureClock clock;
        qint64 frames = 0;
        double worst = 0;
        for (int read = 0; read < 500; ++read) {
            const double t = double(read * block) / rate;
            // Told right after the report of every tenth read (a tenth of a second).
            const bool told = read % 10 == 5;
            const double truth = 1e9 + double(frames) * 1e9 / rate;
            const nanoseconds got = clock.steady(nanoseconds(qint64(truth + c.queue(t))), rate);
            if (read > 5)
                worst = std::max(worst, std::fabs(double(got.count()) - truth) / 1e6);
            if (told) {
                const bool tooLong =
                    std::any_of(c.unseen.begin(), c.unseen.end(), [t](double at) { return std::fabs(at - t) < 1e-3; });
                clock.setHeldBack(nanoseconds(qint64(c.queue(t) + (tooLong ? 5e6 : 0.0))));
            }
            clock.count(block);
            frames += block;
        }
        EXPECT_LT(worst, 1.0) << c.name;
    }
}
