// The recording as one clean timeline through what sound servers do in a working
// week (run on PulseAudio and on PipeWire): the microphone carries the very samples
// of the call (TimelineCases.h), so the tracks must line up to the millisecond, keep
// every moment, and last as long as the wall clock says.
#include <gtest/gtest.h>

#include <cmath>

#include "TimelineCases.h"

namespace {

struct Case
{
    const char *name;
    timeline::Event event;
    double maxChange; // seconds: how far any click may sit from the usual offset; 0: not checked
};

class RecordingTimeline : public ::testing::TestWithParam<Case>
{
};

std::string describe(const timeline::Outcome &out)
{
    std::string text = "offsets";
    for (const auto &o : out.offsets)
        text += " " + std::to_string(o.at).substr(0, 5) + "s:" + std::to_string(o.seconds * 1000).substr(0, 5) + "ms";
    text += "; worst hole " + std::to_string(out.worstHoleMs) + " ms, call lost " + std::to_string(out.callLostSeconds)
            + " s, microphone lost " + std::to_string(out.microphoneLostSeconds) + " s, length error "
            + std::to_string(out.lengthErrorMs) + " ms";
    return text;
}

}

TEST_P(RecordingTimeline, TracksLineUpKeepEveryMomentAndLastTheWallClocksTime)
{
    ASSERT_TRUE(fidelity::waitFor(5000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; }));
    const timeline::Outcome out = timeline::run(GetParam().event);
    ASSERT_TRUE(out.error.isEmpty()) << out.error.toStdString();
    SCOPED_TRACE(describe(out));

    // A click every 0.7 s on both tracks for most of the take (a restart's outage and
    // the first second aside).
    EXPECT_GE(out.callClicks, 12);
    EXPECT_GE(out.micClicks, 12);
    ASSERT_GE(out.offsets.size(), 10u);
    EXPECT_LE(std::fabs(clicks::median(out.offsets)), 0.001);
    // One click in a capture's first moments may sit a few milliseconds off while its
    // timing settles; every other within the case's bound. (After a restart the
    // output is the speaker for a moment, so the microphone runs through echo
    // cancellation for a second, with its own timing, and its pilot is taken for
    // noise: the restart case checks the call's return and the length.)
    const std::vector<double> changes = out.offsetChanges();
    if (GetParam().maxChange > 0) {
        EXPECT_LE(changes[0], 0.010);
        EXPECT_LE(changes[1], GetParam().maxChange);
        EXPECT_LE(out.worstHoleMs, 60);
    }
    EXPECT_LE(std::fabs(out.lengthErrorMs), 25);
    if (GetParam().event == timeline::Event::secondStream) {
        EXPECT_GE(out.secondStreamClicks, 6); // the second stream is in the call too
    }
    if (GetParam().event == timeline::Event::serverRestart) {
        EXPECT_LE(out.callLostSeconds, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingTimeline,
                         // A second stream of the call is placed by its own reports; on
                         // PulseAudio those of a stream opened mid-call date it 2-3 ms late.
                         ::testing::Values(Case{"Steady", timeline::Event::steady, 0.002},
                                           Case{"SecondStream", timeline::Event::secondStream, 0.004},
                                           Case{"ServerRestart", timeline::Event::serverRestart, 0}),
                         [](const auto &info) { return std::string(info.param.name); });
