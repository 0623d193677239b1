#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>

#include "platform/AudioSystem.h"
#include "recording/MicrophoneCapture.h"
#include "recording/RecorderFailure.h"
#include "service/TransportError.h"
#include "support/ManualClock.h"
#include "support/StandInCallApp.h"
#include "support/TaskOutcome.h"

namespace {

QString pactl(const QStringList &args)
{
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Mono samples of whatever the capture delivers (channel 0), from its thread.
struct Heard
{
    std::mutex mutex;
    std::vector<float> samples;
    AudioFormat format;
    std::atomic<int> buffers{0};
    // Where the samples handed out so far end on the capture's timeline, and the
    // buffers that told of a step in its times.
    std::chrono::nanoseconds end{0};
    struct Step
    {
        std::chrono::nanoseconds at;   // the buffer's capture time
        std::chrono::nanoseconds from; // where the step began
        std::chrono::nanoseconds gap;  // how far after the samples before it
    };
    std::vector<Step> steps;

    MicrophoneCapture::OnBuffer sink()
    {
        return [this](const AudioBufferView &b) {
            std::lock_guard lock(mutex);
            if (b.stepStart().count() > 0)
                steps.push_back({b.captureTime(), b.stepStart(), b.captureTime() - end});
            if (b.frames() == 0)
                return;
            end = b.captureTime() + std::chrono::nanoseconds(b.frames() * 1000000000 / b.format().sampleRate);
            format = b.format();
            const int step = b.format().interleaved ? b.format().channels : 1;
            const float *in = b.floatPlane(0);
            for (qsizetype f = 0; f < b.frames(); ++f)
                samples.push_back(in[f * step]);
            ++buffers;
        };
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    // Energy (sum of squares) of the samples from `from` on.
    double energySince(std::size_t from)
    {
        std::lock_guard lock(mutex);
        double sum = 0;
        for (std::size_t i = from; i < samples.size(); ++i)
            sum += double(samples[i]) * samples[i];
        return sum;
    }
    // Root mean square of the last n samples.
    double rms(std::size_t n)
    {
        std::lock_guard lock(mutex);
        n = std::min(n, samples.size());
        double sum = 0;
        for (std::size_t i = samples.size() - n; i < samples.size(); ++i)
            sum += double(samples[i]) * samples[i];
        return n ? std::sqrt(sum / double(n)) : 0;
    }
};

// Plays a file into a sink with low latency, for as long as the object lives.
struct Player
{
    QProcess process;
    Player(const QString &sink, double hz, int seconds = 20)
    {
        const QString file = QDir::temp().filePath(QStringLiteral("mic-%1-%2.wav").arg(sink).arg(hz));
        StandInCallApp::writeTone(file, hz, seconds);
        process.start("paplay", {"--latency-msec=40", "-d", sink, file});
        process.waitForStarted();
    }
    ~Player()
    {
        process.kill();
        process.waitForFinished(3000);
    }
};

class MicrophoneCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return AudioSystem::shared()->snapshot()->connected; }, 5000));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return AudioSystem::shared()->snapshot()->defaultSource == QString("mic"); }, 5000));
    }
    // The microphone captured twice: as it comes, and through echo cancellation.
    static void startPlainAndCancelled(MicrophoneCapture &plain, Heard &direct, MicrophoneCapture &cancelled,
                                       Heard &processed)
    {
        cancelled.setVoiceProcessing(true);
        ASSERT_TRUE(awaitTask(plain.start(direct.sink(), [] {})).ok());
        auto outcome = awaitTask(cancelled.start(processed.sink(), [] {}));
        ASSERT_TRUE(outcome.ok()) << outcome.errorText();
        ASSERT_EQ(cancelled.formatDescription(), "1ch 48000Hz voice processing");
    }
};

}

TEST_F(MicrophoneCaptureTest, CapturesTheChosenMicrophoneDirectlyAndNothingAfterStop)
{
    Heard heard; // outlives the capture, whose thread writes into it until it stops
    MicrophoneCapture capture;
    auto started = awaitTask(capture.start(heard.sink(), [] {}));
    ASSERT_TRUE(started.ok()) << started.errorText();
    EXPECT_EQ(capture.device(), "mic");
    EXPECT_EQ(capture.deviceName(), QString("Microphone"));
    EXPECT_EQ(capture.formatDescription(), "1ch 48000Hz");

    Player voice("micfeed", 440);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() > 48000 && heard.rms(4800) > 0.1; }, 5000));

    capture.stop();
    const int after = heard.buffers;
    QTest::qWait(300);
    EXPECT_EQ(heard.buffers, after);
}

TEST_F(MicrophoneCaptureTest, AStartOvertakenByAStopOrAStartIsCancelledAndChangesNothing)
{
    Heard first, second;
    MicrophoneCapture capture;

    // Stopped before the set-up ran: cancelled, nothing stored, nothing delivered.
    auto task = capture.start(first.sink(), [] {});
    capture.stop();
    auto outcome = awaitTask(std::move(task));
    EXPECT_TRUE(outcome.errorAs<CancellationError>()) << outcome.errorText();
    EXPECT_EQ(capture.device(), "");
    EXPECT_EQ(capture.formatDescription(), "");

    // Overtaken by a second start: the second one captures.
    auto firstTask = capture.start(first.sink(), [] {});
    auto secondTask = capture.start(second.sink(), [] {});
    EXPECT_TRUE(awaitTask(std::move(firstTask)).errorAs<CancellationError>());
    auto ok = awaitTask(std::move(secondTask));
    ASSERT_TRUE(ok.ok()) << ok.errorText();
    Player voice("micfeed", 440);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.size() > 9600; }, 5000));
    EXPECT_EQ(first.size(), 0u);
}

TEST_F(MicrophoneCaptureTest, MoreThanFiveStartsWithinThreeSecondsAreRefused)
{
    ManualClock clock;
    Heard heard;
    MicrophoneCapture capture(&clock);
    for (int i = 0; i < 5; ++i) {
        auto outcome = awaitTask(capture.start([](const AudioBufferView &) {}, [] {}));
        ASSERT_TRUE(outcome.ok()) << i << outcome.errorText();
        clock.advance(std::chrono::milliseconds(500));
    }
    auto refused = awaitTask(capture.start(heard.sink(), [] {}));
    auto tooOften = refused.errorAs<MicrophoneCapture::RestartingTooOften>();
    ASSERT_TRUE(tooOften) << refused.errorText();
    EXPECT_EQ(tooOften->localizedDescription(), "No microphone is available.");

    // The refused attempt counts: 2.5 s after the first start, still five within the window.
    clock.advance(std::chrono::milliseconds(500)); // the first start falls out
    EXPECT_TRUE(awaitTask(capture.start(heard.sink(), [] {})).errorAs<MicrophoneCapture::RestartingTooOften>());

    // Three quiet seconds later a start goes through again.
    clock.advance(std::chrono::seconds(3));
    auto again = awaitTask(capture.start(heard.sink(), [] {}));
    ASSERT_TRUE(again.ok()) << again.errorText();
    Player voice("micfeed", 440);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() > 4800; }, 5000));
}

TEST_F(MicrophoneCaptureTest, AMicrophoneThatGoesAwayIsReportedOnceForTheCurrentStartOnly)
{
    const QString module =
        pactl({"load-module", "module-remap-source", "master=micfeed.monitor", "source_name=usbmic", "channels=1"});
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return AudioSystem::shared()->snapshot()->sourceNamed("usbmic"); }, 5000));
    pactl({"set-default-source", "usbmic"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return AudioSystem::shared()->snapshot()->defaultSource == QString("usbmic"); }, 5000));

    MicrophoneCapture capture;
    int changes = 0;
    auto outcome = awaitTask(capture.start([](const AudioBufferView &) {}, [&] { ++changes; }));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText();
    EXPECT_EQ(capture.device(), "usbmic");

    pactl({"unload-module", module});
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(changes, 1);
    pactl({"set-default-source", "mic"});
}

// The source stands still for a moment and goes on: its samples' times step by
// (about) the missing span. PulseAudio's reports show that a few hundred
// milliseconds after it goes on, and the capture's clock confirms it half a second
// later still. A take that ends in between has settleTail() decide it and hand it
// on, with echo cancellation or without. How soon the reports show the step varies
// with the machine's load, so a stop that fell outside that span is tried again.
TEST_F(MicrophoneCaptureTest, AStepInTheLastMomentsIsHandedOnWhenTheTakeEnds)
{
    if (qEnvironmentVariable("BREVANTO_SOUND_SERVER") == u"pipewire")
        GTEST_SKIP() << "PipeWire: a suspended remapped source goes on delivering";
    for (const bool voiceProcessing : {false, true}) {
        SCOPED_TRACE(voiceProcessing ? "echo cancelling" : "direct");
        Heard heard;
        MicrophoneCapture capture;
        capture.setVoiceProcessing(voiceProcessing);
        ASSERT_TRUE(awaitTask(capture.start(heard.sink(), [] {})).ok());
        // Past the first seconds, in which a stream's first reports still settle.
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() > 48000 * 3; }, 10000));

        std::optional<Heard::Step> settled;
        std::chrono::nanoseconds before{0};
        std::chrono::milliseconds stood{0};
        QStringList attempts;
        // When to end, in samples after the source stood still: the echo-cancelling
        // capture reads and asks for reports five times as often, and confirms sooner.
        std::size_t wait = voiceProcessing ? 19200 : 28800;
        for (int attempt = 0; attempt < 8 && !settled; ++attempt) {
            QElapsedTimer still;
            still.start();
            pactl({"suspend-source", "mic", "1"});
            std::size_t resumedAt = 0;
            {
                std::lock_guard lock(heard.mutex);
                before = heard.end;
                resumedAt = heard.samples.size();
                heard.steps.clear();
            }
            QTest::qWait(150);
            pactl({"suspend-source", "mic", "0"});
            stood = std::chrono::milliseconds(still.elapsed());
            // By then the reports show the step and the clock has not followed it yet.
            ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= resumedAt + wait; }, 5000));
            bool early = false;
            {
                std::lock_guard lock(heard.mutex);
                early = !heard.steps.empty();
            }
            if (!early) {
                ASSERT_TRUE(awaitTask(capture.settleTail()).ok());
                std::lock_guard lock(heard.mutex);
                if (heard.steps.size() == 1)
                    settled = heard.steps.front();
            }
            attempts << QString::fromUtf8(early ? "followed before the end" : settled ? "settled" : "not handed on");
            if (!settled) {
                // Ended too late or too soon: the next try ends 50 ms sooner or later,
                // once whatever is pending has been decided.
                wait = early ? wait - 2400 : wait + 2400;
                QTest::qWait(1500);
            }
        }
        capture.stop();
        ASSERT_TRUE(settled) << attempts.join(u", ").toStdString();
        // Later by the span the source stood still (the server counts some of it as
        // delivered), from where it went on.
        EXPECT_GT(settled->gap, std::chrono::milliseconds(50));
        EXPECT_LT(settled->gap, stood + std::chrono::milliseconds(50));
        EXPECT_GE(settled->from, before);
        EXPECT_LE(settled->from, settled->at);
    }
}

TEST_F(MicrophoneCaptureTest, EchoCancellationTakesWhatTheSpeakerPlaysOutOfTheMicrophone)
{
    // The room: the microphone hears the loudspeaker.
    const QString loopback =
        pactl({"load-module", "module-loopback", "source=speaker.monitor", "sink=micfeed", "latency_msec=30"});
    ASSERT_FALSE(loopback.isEmpty());

    Heard direct, processed; // outlive the captures, whose threads write into them until they stop
    MicrophoneCapture plain;
    MicrophoneCapture cancelled;
    ASSERT_NO_FATAL_FAILURE(startPlainAndCancelled(plain, direct, cancelled, processed));

    // The user's own voice passes (speech: a steady tone would count as noise).
    {
        const QString speech = QDir::temp().filePath("mic-speech.wav");
        ASSERT_EQ(
            QProcess::execute("espeak-ng", {"-w", speech, "-s", "150",
                                            "Good morning everybody, shall we start with the numbers of last week"}),
            0);
        QProcess voice;
        voice.start("paplay", {"--latency-msec=40", "-d", "micfeed", speech});
        ASSERT_TRUE(voice.waitForFinished(15000));
        QTest::qWait(300);
        const double spoken = direct.rms(48000 * 3);
        const double kept = processed.rms(48000 * 3);
        EXPECT_GT(spoken, 0.02);
        EXPECT_GT(kept, spoken / 2) << "voice " << spoken << " after processing " << kept;
    }

    Player call("speaker", 440, 20);
    const std::size_t before = processed.size();
    // Let the canceller converge, then compare the last second of both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return processed.size() > before + 48000 * 4; }, 15000));
    const double echo = direct.rms(48000);
    const double left = processed.rms(48000);
    EXPECT_GT(echo, 0.05);
    EXPECT_LT(left, echo / 10) << "direct " << echo << " processed " << left;
    {
        std::lock_guard lock(processed.mutex);
        EXPECT_EQ(processed.format.sampleRate, 48000);
        EXPECT_EQ(processed.format.channels, 1);
    }
    pactl({"unload-module", loopback});
}

TEST_F(MicrophoneCaptureTest, EchoCancellationKeepsTheLevelOfTheUsersVoiceAloneAndWhileTheOtherSideTalks)
{
    // No echo path: the microphone hears only the user. The processing gives the
    // voice back at the level it came in, also while the call plays other speech on
    // the speaker (double talk), where a canceller that reads the voice as echo
    // takes decibels off it.
    Heard direct, processed; // outlive the captures, whose threads write into them until they stop
    MicrophoneCapture plain;
    MicrophoneCapture cancelled;
    ASSERT_NO_FATAL_FAILURE(startPlainAndCancelled(plain, direct, cancelled, processed));

    const QString speech = QDir::temp().filePath("mic-level-speech.wav");
    ASSERT_EQ(
        QProcess::execute("espeak-ng", {"-w", speech, "-s", "150",
                                        "Thanks everyone for joining, the budget review is the first item today"}),
        0);
    const QString otherSide = QDir::temp().filePath("mic-level-far-speech.wav");
    ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", otherSide, "-v", "en+f3", "-p", "70", "-s", "140",
                                              "Right, before we do that, could you share the slides from the quarterly "
                                              "planning meeting with the whole team, and the numbers from last week"}),
              0);
    auto say = [&] {
        QProcess voice;
        voice.start("paplay", {"--latency-msec=40", "-d", "micfeed", speech});
        ASSERT_TRUE(voice.waitForFinished(15000));
    };
    // The first sentence lets the processing settle.
    say();
    QTest::qWait(300);

    struct Case
    {
        const char *name;
        bool otherSideTalks;
        double toleranceDb;
    };
    // Alone the voice comes back within a few tenths of a decibel. During double talk
    // it measures 0.6 to 0.9 dB down on an idle machine and once reached 1.0 dB while
    // the whole suite ran; a canceller that reads the voice as echo takes 3.5 dB and more.
    for (const Case c : {Case{"alone", false, 1.0}, Case{"while the other side talks", true, 1.5}}) {
        SCOPED_TRACE(c.name);
        QProcess call;
        if (c.otherSideTalks) {
            call.start("paplay", {"--latency-msec=40", "-d", "speaker", otherSide});
            ASSERT_TRUE(call.waitForStarted());
            QTest::qWait(500); // the other side is already talking when the user starts
        }
        // Measured whole in both captures: the feed is digital silence around the
        // sentence, so the sums hold only the user's speech.
        const std::size_t directFrom = direct.size(), processedFrom = processed.size();
        QElapsedTimer spoken;
        spoken.start();
        say();
        EXPECT_EQ(call.state(), c.otherSideTalks ? QProcess::Running : QProcess::NotRunning)
            << "the other side's speech must outlast the user's";
        // Both captures hold the whole sentence and a second of silence after it, however
        // late a busy machine delivers them (the processed capture trails the plain one
        // by the canceller's buffering, more on a busy machine).
        const std::size_t whole = std::size_t(spoken.elapsed() + 1000) * 48;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return direct.size() >= directFrom + whole && processed.size() >= processedFrom + whole; }, 10000));
        const double in = direct.energySince(directFrom);
        const double out = processed.energySince(processedFrom);
        ASSERT_GT(in, 0.0);
        const double gainDb = 10 * std::log10(out / in);
        EXPECT_GT(std::sqrt(in / double(direct.size() - directFrom)), 0.01) << "the voice is too quiet to measure";
        EXPECT_NEAR(gainDb, 0.0, c.toleranceDb)
            << "the processed voice is " << gainDb << " dB off the microphone's level";
        std::printf("[ level    ] %s: %+.2f dB\n", c.name, gainDb);
        call.waitForFinished(15000);
    }
}
