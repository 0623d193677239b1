/*
 * Checks which state changes the monitor reports by feeding it synthetic buffers and comparing the
 * list its callback has built up. No test waits on a clock; sample counts and rates alone bring
 * the monitor to its threshold. The list grows through a test, so each expectation also covers the
 * feeds before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "recording/SilenceMonitor.h"

namespace {

struct Watched
{
    // Declared before the monitor, so it exists before the callback can run and outlives the
    // monitor. The callback holds this object's address, so a Watched must not be copied or moved.
    std::vector<bool> reports;
    SilenceMonitor monitor;
    explicit Watched(double threshold) : monitor(threshold, [this](bool silent) { reports.push_back(silent); }) {}
};

void feed(SilenceMonitor &monitor, const std::vector<float> &samples, int rate = 48000, int channels = 1)
{
    const AudioFormat format{rate, channels, AudioFormat::SampleType::Float32, true};
    // The view takes frames, not samples: 2048 stereo values are 1024 frames.
    monitor.feed(AudioBufferView::interleaved(format, samples.data(), qsizetype(samples.size()) / channels));
}

}

// Time is counted in audio: frames over each buffer's own rate.
TEST(SilenceMonitor, TurnsSilentWhenTheSilentAudioReachesTheThreshold)
{
    Watched w(3.0);
    const std::vector<float> zeros(4096, 0.0f);
    for (int i = 0; i < 35; ++i)
        feed(w.monitor, zeros); // 2.987 s
    EXPECT_TRUE(w.reports.empty());
    feed(w.monitor, zeros); // 3.072 s
    EXPECT_EQ(w.reports, std::vector<bool>{true});
    feed(w.monitor, zeros);
    EXPECT_EQ(w.reports, std::vector<bool>{true}) << "no report while the state stays";

    // One sample of sound anywhere, in any channel, ends it at once.
    std::vector<float> stereo(2 * 1024, 0.0f);
    stereo[2 * 700 + 1] = 0.0001f;
    feed(w.monitor, stereo, 48000, 2);
    EXPECT_EQ(w.reports, (std::vector<bool>{true, false}));
}

TEST(SilenceMonitor, AddsEachBufferAtItsOwnRate)
{
    Watched w(1.0);
    feed(w.monitor, std::vector<float>(22050, 0.0f), 44100); // 0.5 s
    feed(w.monitor, std::vector<float>(0), 48000);           // no time
    feed(w.monitor, std::vector<float>(3999, 0.0f), 8000);   // 0.49988 s
    EXPECT_TRUE(w.reports.empty());
    // One more frame at 8000 Hz makes 0.5 + 3999/8000 + 1/8000 = 1.0 s, so reaching the threshold
    // exactly is enough.
    feed(w.monitor, std::vector<float>(1, -0.0f), 8000); // negative zero is silence too
    EXPECT_EQ(w.reports, std::vector<bool>{true});
}

TEST(SilenceMonitor, QuietSoundAndNaNAreNotSilence)
{
    Watched w(0.1);
    // Placed every 100 samples, these leave at most 99 zeros in a row, far below the 4800 frames
    // that 0.1 s takes.
    const float quiet[] = {1e-30f, -1e-7f, std::numeric_limits<float>::quiet_NaN()};
    for (float value : quiet) {
        std::vector<float> samples(48000, 0.0f);
        for (size_t i = 0; i < samples.size(); i += 100)
            samples[i] = value;
        feed(w.monitor, samples);
    }
    EXPECT_TRUE(w.reports.empty());

    // Buffers that are not float are not judged.
    const std::vector<int16_t> ints(48000, 0);
    w.monitor.feed(AudioBufferView::interleaved({48000, 1, AudioFormat::SampleType::Int16, true}, ints.data(), 48000));
    EXPECT_TRUE(w.reports.empty());
}

TEST(SilenceMonitor, ResetReportsOnlyWhenItWasSilent)
{
    Watched w(0.5);
    w.monitor.reset();
    EXPECT_TRUE(w.reports.empty());
    feed(w.monitor, std::vector<float>(24000, 0.0f));
    w.monitor.reset();
    EXPECT_EQ(w.reports, (std::vector<bool>{true, false}));
    // One frame short of 0.5 s; any time left from before the reset would add a third report.
    feed(w.monitor, std::vector<float>(23999, 0.0f));
    EXPECT_EQ(w.reports.size(), 2u) << "reset cleared the count";
}
