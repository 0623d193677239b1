// The recording as a timeline of the meeting on the real sound server (run on
// PulseAudio and on PipeWire): both tracks stay in step through a call stream that
// starts late, stops and starts again, and a microphone that goes away for a while,
// and the files hold every moment of the recording.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "FidelityScenario.h"
#include "recording/SystemAudioTap.h"

// The offsets the fidelity tests judge by: two tracks of the very same click train
// over the pilot, one some samples behind the other, read as that lag at every click,
// also where one track's loudest sample lies off its burst (a crackle just after
// the click, or just before it in the other track) and the peaks' lag misleads.
TEST(ClickOffsets, AreTheLagOfTheBurstsWhereverTheirPeaksFall)
{
    struct Row
    {
        int lag;     // samples the second track lags the first
        int crackle; // samples from a click's peak to a crackle in one track, 0 for none
        bool inFirst;
    };
    for (const Row row :
         {Row{-21, 0, false}, Row{-21, 144, false}, Row{-21, 290, false}, Row{13, -100, true}, Row{0, 200, false}}) {
        SCOPED_TRACE(testing::Message() << "lag " << row.lag << ", crackle " << row.crackle);
        // Three seconds from half a period before a click: four clicks, none at an end.
        std::vector<float> a(48000 * 3), b(a.size());
        const long start = 48000 * clicks::periodNs / 2 / 1'000'000'000;
        for (long i = 0; i < long(a.size()); ++i) {
            a[size_t(i)] = clicks::sampleAt((start + i) * 1'000'000'000LL / 48000, 3000, fidelity::pilotHz);
            b[size_t(i)] = clicks::sampleAt((start + i - row.lag) * 1'000'000'000LL / 48000, 3000, fidelity::pilotHz);
        }
        if (row.crackle != 0) {
            std::vector<float> &track = row.inFirst ? a : b;
            const std::vector<double> peaks = clicks::find(track, 48000, 0.5f);
            ASSERT_GE(peaks.size(), 3u);
            track[size_t(std::lround(peaks[1] * 48000) + row.crackle)] = 0.99f;
        }
        std::vector<clicks::Offset> offsets =
            clicks::offsets(clicks::find(a, 48000, 0.5f), clicks::find(b, 48000, 0.5f));
        clicks::refine(a, b, offsets);
        ASSERT_EQ(offsets.size(), 4u);
        for (const clicks::Offset &o : offsets)
            EXPECT_EQ(std::lround(o.seconds * 48000), row.lag) << "the click at " << o.at << " s";
    }
}

TEST(RecordingFidelity, TracksStayInStepAndTheFilesHoldTheWholeRecording)
{
    ASSERT_TRUE(fidelity::waitFor(5000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; }));
    const fidelity::Outcome out = fidelity::run();
    ASSERT_TRUE(out.error.isEmpty()) << out.error.toStdString();
    std::string offsets;
    for (const auto &o : out.offsets)
        offsets +=
            std::to_string(int(o.at * 10) / 10.0).substr(0, 4) + "s:" + std::to_string(int(o.seconds * 1000)) + "ms ";
    SCOPED_TRACE("offsets " + offsets);

    // Clicks every 0.7 s: the call's in about 15 of its 20 s, the microphone's in all
    // but 3 s (a stream that has just started may miss one or two).
    EXPECT_GE(out.callClicks, 15);
    EXPECT_GE(out.micClicks, 20);
    EXPECT_GE(out.offsets.size(), 8u);
    // The server's timing of a stream that has just started settles within a few
    // tenths of a second: a click or two may sit off by some tens of milliseconds.
    const std::vector<double> changes = out.offsetChanges();
    ASSERT_GE(changes.size(), 3u);
    EXPECT_LE(changes[2], 0.010);
    EXPECT_LE(changes[0], 0.200);
    // Both click trains sound on the steady clock: the channels line up, not only
    // keep their distance.
    EXPECT_LE(std::fabs(clicks::median(out.offsets)), 0.005);
    // The last packet is padded to a whole AAC frame (up to 21 ms more).
    EXPECT_GE(out.lengthSeconds, out.durationSeconds - 0.020);
    EXPECT_LE(out.lengthSeconds, out.durationSeconds + 0.020 + 1024.0 / 48000);
}

// A capture thread held up on a busy machine delivers late, never less: with a busy
// loop on every core at the recorder's own priority, the call's tone stays whole
// wherever the output itself held it. (The stand-in call app plays with a long
// buffer, yet on a busy two-core machine its stream still runs dry now and then: an
// ordinary client recording the output meanwhile shows where.)
TEST(RecordingFidelity, TheCallKeepsNoHolesWithEveryCoreBusy)
{
    ASSERT_TRUE(fidelity::waitFor(5000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; }));
    const fidelity::ToneOutcome out = fidelity::runToneUnderLoad(30);
    ASSERT_TRUE(out.error.isEmpty()) << out.error.toStdString();
    SCOPED_TRACE("longest gap at " + std::to_string(out.call.longestGapAt) + " s of the take, the output's "
                 + std::to_string(out.reference.longestGapMs) + " ms at " + std::to_string(out.reference.longestGapAt)
                 + " s of the reference (which starts just after Record)");
    // A capture of one stream starts delivering some time after it opens (on
    // PulseAudio about a second).
    EXPECT_LE(out.call.firstToneAt, 3.0);
    EXPECT_GE(out.call.keptPercent, std::min(99.0, out.reference.keptPercent - 1.0));
    EXPECT_LE(out.call.longestGapMs, std::max(20, out.reference.longestGapMs + 20));
}

// PipeWire hands the capture of a paused call stream nothing, and when the stream
// plays on its samples are counted on from where it paused until the server's
// reports have confirmed the pause (a few tenths of a second). The tap must date
// them when they sound: dated where the stream paused, they land in the pause,
// and once a long pause has let the take move past that point they are mixed there
// and the call has a hole where it played on.
TEST(RecordingFidelity, TheCallTapDatesACallThatPlaysOnAfterAPauseWhenItSounds)
{
    using std::chrono::nanoseconds;
    ASSERT_TRUE(fidelity::waitFor(5000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; }));
    fidelity::Clicker call(QStringLiteral("micfeed"), 3000, true, fidelity::pilotHz, fidelity::Clicker::Client::pulse);
    ASSERT_TRUE(fidelity::waitFor(5000, [] { return !fidelity::zoomStream().isEmpty(); }));

    struct Read
    {
        nanoseconds end, arrived;
        bool sounds;
    };
    std::mutex mutex;
    std::vector<Read> reads;
    auto started = QCoro::waitFor(
        SystemAudioTap::start(SystemAudioTap::Target::forApp(CallApp::zoom), [&](const AudioBufferView &b) {
            const nanoseconds arrived = fidelity::steadyClockNow();
            double sum = 0;
            for (qsizetype i = 0; i < b.frames(); ++i)
                sum += double(b.floatPlane(0)[i]) * b.floatPlane(0)[i];
            const bool sounds = b.frames() > 0 && std::sqrt(sum / double(b.frames())) > clicks::pilotAmplitude / 4;
            std::lock_guard lock(mutex);
            reads.push_back(
                {b.captureTime() + nanoseconds(b.frames() * 1000000000 / SystemAudioTap::sampleRate), arrived, sounds});
        }));
    ASSERT_TRUE(started.tap) << started.error->description().toStdString();
    fidelity::waitFor(1500);
    call.toggleCork();
    fidelity::waitFor(1500);
    const nanoseconds playsOn = fidelity::steadyClockNow();
    call.toggleCork();
    fidelity::waitFor(1500);
    started.tap->stop();

    std::lock_guard lock(mutex);
    int after = 0;
    for (const Read &r : reads) {
        if (r.arrived < playsOn || !r.sounds)
            continue;
        ++after;
        // A read arrives a fragment or so after its last sample was captured; a
        // monitor's samples are dated when they sound, a little after they are read.
        const double late = double((r.arrived - r.end).count()) / 1e6;
        EXPECT_LE(std::fabs(late), 100) << "a read " << double((r.arrived - playsOn).count()) / 1e6
                                        << " ms after the call played on is dated " << late << " ms before it came";
        if (std::fabs(late) > 100)
            break;
    }
    EXPECT_GE(after, 20);
}

namespace {

struct Case
{
    const char *name;
    fidelity::Event event;
    bool pipewireOnly;
};

class RecordingTimeline : public ::testing::TestWithParam<Case>
{};

std::string describe(const fidelity::TimelineOutcome &out)
{
    std::string text = "offsets";
    for (const auto &o : out.offsets)
        text += " " + std::to_string(o.at).substr(0, 5) + "s:" + std::to_string(o.seconds * 1000).substr(0, 5) + "ms";
    text += "; events at";
    for (double at : out.eventsAt)
        text += " " + std::to_string(at).substr(0, 5) + "s";
    text += "; worst hole " + std::to_string(out.worstHoleMs) + " ms at " + std::to_string(out.worstHoleAt).substr(0, 5)
            + "s, " + std::to_string(out.splices) + " splices, length error " + std::to_string(out.lengthErrorMs)
            + " ms";
    return text;
}

}

// The microphone carries the very samples of the call (FidelityScenario.h), so the
// tracks must line up to the millisecond and stay there, keep every moment without
// a splice, and the take must last as long as the wall clock says from Record to the stop.
TEST_P(RecordingTimeline, TracksLineUpKeepEveryMomentAndLastTheWallClocksTime)
{
    const bool pipewire = qEnvironmentVariable("BREVANTO_SOUND_SERVER") == u"pipewire";
    if (GetParam().pipewireOnly && !pipewire)
        GTEST_SKIP() << "a native PipeWire client needs PipeWire";
    ASSERT_TRUE(fidelity::waitFor(5000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; }));
    const fidelity::TimelineOutcome out = fidelity::runTimeline(GetParam().event);
    ASSERT_TRUE(out.error.isEmpty()) << out.error.toStdString();
    SCOPED_TRACE(describe(out));

    EXPECT_GE(out.micClicks, 10);
    ASSERT_GE(out.offsets.size(), 8u);
    EXPECT_LE(std::fabs(clicks::median(out.offsets)), 0.001);
    EXPECT_LE(out.offsetChanges().front(), 0.002);
    EXPECT_LE(out.worstHoleMs, 20);
    EXPECT_LE(std::fabs(out.lengthErrorMs), 25);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingTimeline,
                         ::testing::Values(Case{"Steady", fidelity::Event::steady, false},
                                           Case{"CallStopsAndResumes", fidelity::Event::callStopsAndResumes, false},
                                           Case{"CorkUncork", fidelity::Event::corkUncork, false},
                                           Case{"NativeClient", fidelity::Event::nativeClient, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The call track holds the call wherever the microphone, which hears the very sink
// the call plays into, does: from Record on, and up to the moment the call's stream
// ends or pauses. A call capture started after the microphone, or the part of a
// fragment that the server keeps back when a stream ends or pauses, leaves a hole.
// (Where the stream comes back, the microphone of these runs is relinked on PipeWire
// and its own times step by tens of milliseconds for a few tenths of a second, so
// it is no yardstick there; those holes are only shown.)
class CallTrackEdges : public ::testing::TestWithParam<Case>
{};

TEST_P(CallTrackEdges, TheCallTrackHoldsTheCallFromRecordUpToWhereItsStreamEndsOrPauses)
{
    ASSERT_TRUE(fidelity::waitFor(5000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; }));
    const fidelity::TimelineOutcome out = fidelity::runTimeline(GetParam().event);
    ASSERT_TRUE(out.error.isEmpty()) << out.error.toStdString();
    SCOPED_TRACE(describe(out));
    ASSERT_EQ(out.callHolesAtEvents.size(), 2u);
    const auto &end = out.callHolesAtEvents[0];
    const auto &back = out.callHolesAtEvents[1];
    SCOPED_TRACE("after the stream came back at " + std::to_string(out.eventsAt[1]) + " s: " + std::to_string(back.ms)
                 + " ms at " + std::to_string(back.at) + " s");

    EXPECT_GE(out.micClicks, 8);
    // On PipeWire a capture bound to the call's stream hears what the stream writes
    // from the moment it links, and those samples sound an output latency later; the
    // microphone of these runs hears what sounds from its own link on. Both are asked
    // for at Record, so the call track may begin that much after the microphone's.
    const bool pipewire = qEnvironmentVariable("BREVANTO_SOUND_SERVER") == u"pipewire";
    EXPECT_LE(out.callHoleAtStart.ms, 20 + (pipewire ? clicks::playerLatencyMs : 0))
        << "at " << out.callHoleAtStart.at << " s";
    EXPECT_LE(end.ms, 20) << "at " << end.at << " s, the stream ended or paused at " << out.eventsAt[0] << " s";
}

INSTANTIATE_TEST_SUITE_P(Cases, CallTrackEdges,
                         ::testing::Values(Case{"CallStopsAndResumes", fidelity::Event::callStopsAndResumes, false},
                                           Case{"CorkUncork", fidelity::Event::corkUncork, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// PulseAudio ends a capture bound to the call's stream when the stream moves to
// another output, and the capture opened again on the new one is timed by that
// server's reports afresh: once the moves have settled (a few seconds), the call
// must line up with the microphone as everywhere else in the take, not stay a few
// milliseconds off for the rest of it. Reopening it is prompt: the call loses no
// more at a move than anywhere else.
TEST(RecordingFidelity, TheCallLinesUpAgainAfterMovingToAnotherOutputAndBack)
{
    ASSERT_TRUE(fidelity::waitFor(5000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; }));
    const fidelity::TimelineOutcome out = fidelity::runTimeline(fidelity::Event::moveSink);
    ASSERT_TRUE(out.error.isEmpty()) << out.error.toStdString();
    SCOPED_TRACE(describe(out));
    ASSERT_EQ(out.eventsAt.size(), 2u);

    std::vector<clicks::Offset> after;
    for (const auto &o : out.offsets) {
        if (o.at > out.eventsAt[1] + 3.0)
            after.push_back(o);
    }
    ASSERT_GE(after.size(), 6u);
    EXPECT_LE(std::fabs(clicks::median(after)), 0.001);
    EXPECT_LE(out.worstHoleMs, 20);
}
