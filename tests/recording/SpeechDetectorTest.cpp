#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

#include "recording/SpeechDetector.h"
#include "support/RecordingCrashReporter.h"
#include "AudioTestSupport.h"

using namespace audiotest;

namespace {

// Speech from espeak-ng, brought to 48 kHz mono float by sox.
std::vector<float> spoken(const QString &text)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("speech.wav");
    run("espeak-ng", {"-w", wav, text});
    const QByteArray pcm = run("sox", {wav, "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", "-"});
    std::vector<float> samples(size_t(pcm.size()) / 4);
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 4);
    return samples;
}

int windowsWithSpeech(const std::vector<float> &samples, bool stereo = false)
{
    std::atomic<int> count = 0;
    SpeechDetector detector([&count] { ++count; });
    for (const auto &block : blocks(samples, stereo ? &samples : nullptr))
        detector.analyze(block);
    detector.waitForIdle();
    EXPECT_FALSE(detector.failed());
    return count;
}

std::vector<float> sum(const std::vector<float> &a, const std::vector<float> &b)
{
    std::vector<float> out(std::min(a.size(), b.size()));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = a[i] + b[i];
    return out;
}

}

TEST(SpeechDetector, HearsSpeechButNotNoiseOrTones)
{
    const auto speech = spoken("Good morning everyone, thanks for joining the weekly planning meeting. "
                               "Let us review the action items from last week, and then talk about the release.");
    ASSERT_GT(speech.size(), 48000u * 6) << "espeak-ng and sox make the speech";
    const int windows = int(speech.size() / (3 * 48000));

    EXPECT_EQ(windowsWithSpeech(speech), windows);
    EXPECT_EQ(windowsWithSpeech(speech, true), windows) << "two channels are averaged";
    EXPECT_EQ(windowsWithSpeech(sum(speech, noise(double(speech.size()) / 48000, 0.02f))), windows)
        << "speech over a quiet room";

    EXPECT_EQ(windowsWithSpeech(noise(12.0, 0.3f)), 0);
    EXPECT_EQ(windowsWithSpeech(tone(440, 12.0)), 0);
    EXPECT_EQ(windowsWithSpeech(sum(tone(300, 12.0, 0.3f), tone(1000, 12.0, 0.3f))), 0);
    EXPECT_EQ(windowsWithSpeech(std::vector<float>(48000 * 12, 0.0f)), 0);
}

TEST(SpeechDetector, ResetStartsANewWindow)
{
    const auto speech = spoken("One, two, three, four, five, six, seven, eight, nine, ten.");
    ASSERT_GT(speech.size(), 48000u * 3);
    const auto input = blocks(std::vector(speech.begin(), speech.begin() + 48000 * 2));
    // Two seconds twice make one window of speech, unless a reset comes between.
    for (bool reset : {false, true}) {
        std::atomic<int> count = 0;
        SpeechDetector detector([&count] { ++count; });
        for (const auto &block : input)
            detector.analyze(block);
        if (reset)
            detector.reset();
        for (const auto &block : input)
            detector.analyze(block);
        detector.waitForIdle();
        EXPECT_EQ(count, reset ? 0 : 1) << (reset ? "with" : "without") << " a reset";
    }
}

// A detector that cannot be set up stays failed for good; one that fails while
// analysing is failed until the next reset. Each failure is reported once, with
// the action that failed.
TEST(SpeechDetector, FailuresShowInTheFailedFlagAndTheReporter)
{
    struct Failing : VoiceActivity
    {
        Result process(const float *) override { return {false, QStringLiteral("broken")}; }
    };
    struct Case
    {
        VoiceActivityFactory factory;
        bool failedAfterReset;
        QString action;
        QString what;
    };
    const Case cases[] = {
        {[](QString *error) -> std::unique_ptr<VoiceActivity> {
             *error = QStringLiteral("no detector");
             return nullptr;
         },
         true, "start speech detection", "no detector"},
        {[](QString *) -> std::unique_ptr<VoiceActivity> { return std::make_unique<Failing>(); }, false,
         "speech detection", "broken"},
    };
    for (const Case &c : cases) {
        RecordingCrashReporter reporter;
        SpeechDetector detector([] {}, c.factory);
        EXPECT_FALSE(detector.failed());
        for (const auto &block : blocks(noise(1.0)))
            detector.analyze(block);
        detector.waitForIdle();
        EXPECT_TRUE(detector.failed());
        ASSERT_EQ(reporter.captures().size(), 1) << c.action.toStdString();
        EXPECT_EQ(reporter.captures()[0].what, c.what);
        EXPECT_EQ(reporter.captures()[0].scope.contexts.value("brevanto").value("action").toString(), c.action);

        detector.reset();
        detector.waitForIdle();
        EXPECT_EQ(detector.failed(), c.failedAfterReset);
    }
}
