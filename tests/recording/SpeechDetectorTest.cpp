#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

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
    const QByteArray pcm =
        run("sox", {wav, "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", "-"});
    std::vector<float> samples(size_t(pcm.size()) / 4);
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 4);
    return samples;
}

int windowsWithSpeech(const std::vector<float> &samples, bool stereo = false,
                      VoiceActivityFactory voiceActivity = makeWebRtcVoiceActivity)
{
    std::atomic<int> count = 0;
    SpeechDetector detector([&count] { ++count; }, std::move(voiceActivity));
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

std::vector<float> scaled(std::vector<float> samples, float factor)
{
    for (float &s : samples)
        s *= factor;
    return samples;
}

// Mains hum: 50 Hz and its first harmonics.
std::vector<float> hum(double seconds, float amplitude)
{
    return sum(sum(tone(50, seconds, amplitude), tone(100, seconds, amplitude / 2)), tone(150, seconds, amplitude / 3));
}

// A fan's rumble: white noise through a low-pass, most of its power low.
std::vector<float> rumble(double seconds, float amplitude)
{
    auto samples = noise(seconds, 1.0f);
    float state = 0;
    for (float &s : samples) {
        state = 0.995f * state + 0.05f * s;
        s = 4 * amplitude * state;
    }
    return samples;
}

// Typing: a sharp, quickly fading burst of noise at uneven gaps, 4 to 10 a second.
std::vector<float> keyboard(double seconds, float amplitude)
{
    std::vector<float> samples(size_t(seconds * 48000), 0.0f);
    const auto burst = noise(0.02, 1.0f);
    uint32_t state = 777;
    size_t at = 0;
    while (at < samples.size()) {
        for (size_t i = 0; i < burst.size() && at + i < samples.size(); ++i)
            samples[at + i] = amplitude * burst[i] * std::exp(-float(i) / 120.0f);
        state = state * 1664525u + 1013904223u;
        at += 4800 + (state >> 8) % 7200; // 100 to 250 ms
    }
    return samples;
}

// Music: a tune of notes with their overtones, a new note every quarter second,
// each struck and dying away.
std::vector<float> melody(double seconds, float amplitude)
{
    const double notes[] = {261.6, 329.6, 392.0, 523.3, 440.0, 349.2, 293.7, 392.0};
    const size_t noteSamples = 12000;
    std::vector<float> samples(size_t(seconds * 48000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double f = notes[(i / noteSamples) % std::size(notes)];
        const double t = double(i) / 48000;
        const double envelope = std::exp(-double(i % noteSamples) / 9000.0);
        double v = 0;
        for (int harmonic = 1; harmonic <= 4; ++harmonic)
            v += std::sin(2 * std::numbers::pi * f * harmonic * t) / harmonic;
        samples[i] = float(amplitude * envelope * v / 2);
    }
    return samples;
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

// Whether voice detection needs its noise suppression, and how much: speech in
// several settings and sounds that are not speech, judged at every level. Without
// suppression loud noise, tones, hum and a fan count as speech; at the two lower
// levels still tones or hum and a fan. "High" and "very high" judge the table
// alike, and every level on costs the same (scripts/bench speech), so the detector
// takes "high", the least that judges as well. A tune counts as speech at every
// level: the suppressor fades steady sounds, and a tune is voiced and changes like
// syllables do, so it has no say in the choice.
TEST(SpeechDetector, TakesTheLeastNoiseSuppressionThatTellsSteadySoundsFromSpeech)
{
    const auto speech = spoken("Good morning everyone, thanks for joining the weekly planning meeting. "
                               "Let us review the action items from last week, and then talk about the release.");
    ASSERT_GT(speech.size(), 48000u * 6) << "espeak-ng and sox make the speech";
    const double seconds = double(speech.size()) / 48000;
    const auto german = spoken("Guten Morgen zusammen, danke, dass ihr bei der Planung dabei seid. "
                               "Wir gehen zuerst die offenen Punkte der letzten Woche durch.");
    struct Case
    {
        const char *name;
        std::vector<float> samples;
        bool speech;
    };
    const Case cases[] = {
        {"speech", speech, true},
        {"quiet speech", scaled(speech, 0.1f), true},
        {"another language", german, true},
        {"speech over a noisy room", sum(speech, noise(seconds, 0.1f)), true},
        {"speech over hum", sum(speech, hum(seconds, 0.2f)), true},
        {"speech over a fan", sum(speech, rumble(seconds, 0.1f)), true},
        {"silence", std::vector<float>(48000 * 12, 0.0f), false},
        {"a quiet room", noise(12.0, 0.01f), false},
        {"loud noise", noise(12.0, 0.3f), false},
        {"a tone", tone(440, 12.0), false},
        {"two tones", sum(tone(300, 12.0, 0.3f), tone(1000, 12.0, 0.3f)), false},
        {"hum", hum(12.0, 0.3f), false},
        {"a fan", rumble(12.0, 0.2f), false},
        {"typing", keyboard(12.0, 0.5f), false},
        {"music", melody(12.0, 0.4f), false},
    };
    auto misjudged = [&](const VoiceActivityFactory &voiceActivity) {
        QStringList wrong;
        for (const Case &c : cases) {
            const int windows = int(c.samples.size() / (3 * 48000));
            if (windowsWithSpeech(c.samples, false, voiceActivity) != (c.speech ? windows : 0))
                wrong << QString::fromUtf8(c.name);
        }
        return wrong;
    };
    const QStringList atEveryLevel{QStringLiteral("music")};
    EXPECT_EQ(misjudged(makeWebRtcVoiceActivity), atEveryLevel);
    for (NoiseSuppression weaker : {NoiseSuppression::off, NoiseSuppression::low, NoiseSuppression::moderate}) {
        const QStringList wrong = misjudged(webRtcVoiceActivity(weaker));
        EXPECT_GT(wrong.size(), atEveryLevel.size())
            << "suppression level " << int(weaker) << " judges as well: the detector could do with less";
        std::printf("suppression level %d misjudges: %s\n", int(weaker), qPrintable(wrong.join(u", ")));
    }
}
