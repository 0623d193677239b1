#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

#include <cmath>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <chrono>

#include "platform/CaptureClock.h"
#include "recording/AudioLevel.h"
#include "recording/AudioMixer.h"
#include "recording/ChunkWriter.h"
#include "uploads/ChunkFile.h"
#include "AudioTestSupport.h"

using namespace audiotest;
using Source = AudioMixer::Source;

namespace {

const AudioFormat monoFloat{48000, 1, AudioFormat::SampleType::Float32, true};

// A mixer with a writer attached (without one every buffer is dropped) that
// keeps every mixed block and level it reports.
struct Fixture
{
    explicit Fixture(bool stereo)
        : mixer(
            stereo, [this](Source source, float level) { levels.emplace_back(source, level); },
            [this](const AudioBlockPtr &block) { mixed.push_back(block); })
    {
        writer = ChunkWriter::create(0, mixer.channels(), dir.path(), {});
        mixer.setWriter(writer);
    }

    void append(const std::vector<float> &samples, Source source, AudioFormat format = monoFloat)
    {
        mixer.append(AudioBufferView::interleaved(format, samples.data(), qsizetype(samples.size()) / format.channels),
                     source);
    }

    std::vector<int> blockSizes() const
    {
        std::vector<int> sizes;
        for (const auto &block : mixed)
            sizes.push_back(block->frames());
        return sizes;
    }

    QTemporaryDir dir;
    std::vector<std::pair<Source, float>> levels;
    std::vector<AudioBlockPtr> mixed;
    AudioMixer mixer;
    std::shared_ptr<ChunkWriter> writer;
};

// The frequency with the most power among candidates, in channel `channel` of interleaved samples.
double dominant(const std::vector<float> &samples, std::initializer_list<double> candidates, int channels = 1,
                int channel = 0)
{
    double best = 0, bestPower = -1;
    for (double f : candidates) {
        const double p = power(samples, f, channels, channel);
        if (p > bestPower) {
            best = f;
            bestPower = p;
        }
    }
    return best;
}

std::vector<float> joined(const std::vector<AudioBlockPtr> &blocks, int channel = 0)
{
    std::vector<float> out;
    for (const auto &block : blocks)
        out.insert(out.end(), block->channel(channel), block->channel(channel) + block->frames());
    return out;
}

}

TEST(AudioLevel, FollowsTheMeterFormula)
{
    struct Case
    {
        double rms;
        float level;
    };
    for (const Case c : {Case{0, 0}, Case{0.00001, 0}, Case{0.0031623, 0}, Case{0.01, 0.2f}, Case{0.1, 0.6f},
                         Case{0.5, 0.8796f}, Case{1, 1}, Case{4, 1}})
        EXPECT_NEAR(levelFromRms(c.rms), c.level, 1e-4) << "rms " << c.rms;

    AudioBlock block(2, 1024);
    std::fill_n(block.channel(0), 1024, -0.1f);
    std::fill_n(block.channel(1), 1024, 1.0f);
    EXPECT_NEAR(audioLevel(block), 0.6f, 1e-4) << "channel 0 alone counts";
    EXPECT_EQ(audioLevel(AudioBlock(1, 0)), 0);
}

TEST(AudioMixer, ReportsALevelPerTenthOfASecondOfEachSource)
{
    Fixture f(false);
    f.mixer.setActive(Source::Microphone, true);
    f.mixer.setActive(Source::System, true);
    f.append(std::vector<float>(4799, 0.1f), Source::Microphone);
    EXPECT_TRUE(f.levels.empty());
    f.append(std::vector<float>(1, 0.1f), Source::Microphone);
    f.append(std::vector<float>(4800, 0.0f), Source::System);
    ASSERT_EQ(f.levels.size(), 2u);
    EXPECT_EQ(f.levels[0].first, Source::Microphone);
    EXPECT_NEAR(f.levels[0].second, 0.6f, 1e-4);
    EXPECT_EQ(f.levels[1], std::make_pair(Source::System, 0.0f));
}

TEST(AudioMixer, MixesWhenEveryActiveSourceCanFillABlock)
{
    Fixture f(true);
    f.mixer.setActive(Source::Microphone, true);
    f.append(std::vector<float>(1000, 0.25f), Source::Microphone);
    EXPECT_TRUE(f.mixed.empty());
    f.append(std::vector<float>(24, 0.25f), Source::Microphone);
    ASSERT_EQ(f.blockSizes(), std::vector<int>{1024});
    EXPECT_EQ(f.mixed[0]->channel(0)[1023], 0.25f);
    EXPECT_EQ(f.mixed[0]->channel(1)[0], 0.0f) << "the call channel stays silent";

    // A source switched on but delivering nothing holds the output back by half a second at most.
    f.mixed.clear();
    f.mixer.setActive(Source::System, true);
    f.append(std::vector<float>(23999, 0.25f), Source::Microphone);
    EXPECT_TRUE(f.mixed.empty());
    f.append(std::vector<float>(1, 0.25f), Source::Microphone);
    ASSERT_EQ(f.blockSizes(), std::vector<int>{1024});
    f.append(std::vector<float>(1023, 0.25f), Source::Microphone);
    EXPECT_EQ(f.mixed.size(), 1u);
    f.append(std::vector<float>(1, 0.25f), Source::Microphone);
    EXPECT_EQ(f.mixed.size(), 2u);

    // Switching the silent source off lets the rest flow at once and drops its samples.
    f.append(std::vector<float>(100, 0.5f), Source::System);
    f.mixed.clear();
    f.mixer.setActive(Source::System, false);
    EXPECT_EQ(f.blockSizes(), (std::vector<int>(22, 1024)));
    for (const auto &block : f.mixed)
        EXPECT_EQ(block->channel(1)[0], 0.0f);
}

TEST(AudioMixer, FlushesTheRestIntoTheWriterWhenItIsDetached)
{
    Fixture f(true);
    f.mixer.setActive(Source::Microphone, true);
    f.mixer.setActive(Source::System, true);
    f.append(std::vector<float>(700, 0.5f), Source::Microphone);
    f.append(std::vector<float>(300, -0.5f), Source::System);
    const int files = QCoro::waitFor(f.mixer.finishWriter());
    EXPECT_EQ(files, 1);
    ASSERT_EQ(f.blockSizes(), std::vector<int>{700});
    EXPECT_EQ(f.mixed[0]->channel(0)[699], 0.5f);
    EXPECT_EQ(f.mixed[0]->channel(1)[299], -0.5f);
    EXPECT_EQ(f.mixed[0]->channel(1)[300], 0.0f);

    // Without a writer, buffers are dropped.
    f.append(std::vector<float>(4800, 0.5f), Source::Microphone);
    EXPECT_EQ(f.mixed.size(), 1u);
    EXPECT_EQ(QCoro::waitFor(f.mixer.finishWriter()), 0);
}

// The write thread gets the blocks in batches: each file still ends at its own
// packet, and the end of the take brings every sample, whatever part of a batch
// it ends in.
TEST(AudioMixer, HandsBlocksToTheWriterInBatchesWithoutMovingOrLosingASample)
{
    QTemporaryDir dir;
    std::mutex lock;
    std::vector<int64_t> chunks;
    ChunkWriter::Callbacks callbacks;
    callbacks.onChunk = [&](const ChunkWriter::Chunk &chunk) {
        std::lock_guard guard(lock);
        chunks.push_back(chunk.frames);
    };
    AudioMixer mixer(false, {});
    mixer.setWriter(ChunkWriter::create(0, 1, dir.path(), callbacks));
    mixer.setActive(Source::Microphone, true);
    std::vector<float> input = noise(15.0);
    input.resize(input.size() + 3000, 0.1f); // ends inside a block and inside a batch
    for (size_t at = 0; at < input.size(); at += 480)
        mixer.append(AudioBufferView::interleaved(monoFloat, input.data() + at,
                                                  qsizetype(std::min<size_t>(480, input.size() - at))),
                     Source::Microphone);
    EXPECT_EQ(QCoro::waitFor(mixer.finishWriter()), 2);
    std::lock_guard guard(lock);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], 469 * 1024);
    // The encoder's priming packet comes first; the last packet is padded.
    EXPECT_EQ((chunks[0] + chunks[1]) / 1024, (int64_t(input.size()) + 1024 + 1023) / 1024);
}

TEST(AudioMixer, SoftLimitsTheMonoSum)
{
    // Below the knee nothing changes; above it loud sums bend towards 1 without reaching it.
    struct Case
    {
        float microphone, system, low, high;
    };
    for (const Case c :
         {Case{0.25f, -0.5f, -0.25f, -0.25f}, Case{0.3f, 0.4f, 0.6999f, 0.7001f}, Case{0.8f, 0.6f, 0.99f, 0.9999f},
          Case{-0.9f, -0.5f, -0.9999f, -0.99f}, Case{0.5f, 0.35f, 0.83f, 0.845f},
          Case{std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f}}) {
        Fixture f(false);
        f.mixer.setActive(Source::Microphone, true);
        f.mixer.setActive(Source::System, true);
        f.append(std::vector<float>(1024, c.microphone), Source::Microphone);
        f.append(std::vector<float>(1024, c.system), Source::System);
        ASSERT_EQ(f.mixed.size(), 1u);
        const float v = f.mixed[0]->channel(0)[0];
        EXPECT_GE(v, c.low) << c.microphone << " + " << c.system;
        EXPECT_LE(v, c.high) << c.microphone << " + " << c.system;
    }
}

TEST(AudioMixer, KeepsASingleSourceAsCapturedAndOnlyClampsIt)
{
    // A channel that carries one source needs no limiting: loud samples pass
    // unchanged, beyond full scale they are clamped, never bent.
    struct Case
    {
        bool stereo;
        bool bothSources;
        float sample, expected;
    };
    for (const Case c : {Case{true, true, 0.9f, 0.9f}, Case{true, true, -1.4f, -1.0f}, Case{false, false, 0.9f, 0.9f},
                         Case{false, false, 1.3f, 1.0f}, Case{true, false, 0.75f, 0.75f}}) {
        Fixture f(c.stereo);
        f.mixer.setActive(Source::Microphone, true);
        f.mixer.setActive(Source::System, c.bothSources);
        f.append(std::vector<float>(1024, c.sample), Source::Microphone);
        if (c.bothSources)
            f.append(std::vector<float>(1024, c.sample), Source::System);
        ASSERT_EQ(f.mixed.size(), 1u);
        for (int channel = 0; channel < (c.bothSources ? 2 : 1); ++channel)
            EXPECT_EQ(f.mixed[0]->channel(channel)[0], c.expected)
                << (c.stereo ? "stereo " : "mono ") << c.sample << " channel " << channel;
    }
}

// A timed take: buffers carry their capture time on the steady clock, the take
// starts at 100 s, and the test drives the mixer's clock.
struct TimedFixture : Fixture
{
    static constexpr std::chrono::nanoseconds start = std::chrono::seconds(100);
    std::chrono::nanoseconds now = start;

    TimedFixture() : Fixture(true)
    {
        mixer.setClock([this] { return now; });
        mixer.setWriter(writer, start);
        mixer.setActive(Source::Microphone, true);
        mixer.setActive(Source::System, true);
    }
    // frames of value v captured at `at` seconds into the take; the clock moves past them.
    void deliver(Source source, double at, int frames, float v)
    {
        const std::vector<float> samples(size_t(frames), v);
        const auto time = start + std::chrono::nanoseconds(qint64(at * 1e9));
        now = std::max(now, time + std::chrono::nanoseconds(qint64(frames) * 1000000000 / 48000));
        mixer.append(AudioBufferView::interleaved(monoFloat, samples.data(), frames).withCaptureTime(time), source);
    }
    // Where channel c first holds v (frames into the take), or -1.
    long firstOf(int c, float v) const
    {
        const std::vector<float> track = joined(mixed, c);
        for (size_t i = 0; i < track.size(); ++i) {
            if (track[i] == v)
                return long(i);
        }
        return -1;
    }
};

TEST(AudioMixer, PlacesEachSourceAtItsCaptureTime)
{
    // The microphone delivers from 0.1 s on; the call's stream starts at 3 s, stops at
    // 5 s and comes back at 6 s (its first buffers timed late); the
    // microphone is gone from 7 to 8 s.
    TimedFixture f;
    for (int step = 10; step < 1000; ++step) {
        const double t = step / 100.0;
        const bool micAway = t >= 7 && t < 8;
        if (!micAway)
            f.deliver(Source::Microphone, t, 480, t >= 8 ? 0.5f : 0.25f);
        if (t >= 3 && t < 5)
            f.deliver(Source::System, t, 480, 0.125f);
        if (t >= 6)
            f.deliver(Source::System, t + (t < 6.2 ? 0.012 : 0), 480, t >= 6.5 ? 0.4375f : 0.375f);
    }
    QCoro::waitFor(f.mixer.finishWriter());
    EXPECT_NEAR(f.firstOf(0, 0.25f), 4800, 1);
    EXPECT_NEAR(f.firstOf(1, 0.125f), 3 * 48000, 1) << "the late call stream is not moved to the microphone's backlog";
    // Its first buffers are timed 12 ms late (a new stream before the server's timing
    // arrives); once its time is known it sits there to within a millisecond.
    EXPECT_NEAR(f.firstOf(1, 0.375f), 6.012 * 48000, 1);
    EXPECT_NEAR(f.firstOf(1, 0.4375f), 6.5 * 48000, AudioMixer::settledFrames);
    EXPECT_NEAR(f.firstOf(0, 0.5f), 8 * 48000, 1) << "the microphone comes back at its own time";
    const std::vector<float> call = joined(f.mixed, 1);
    EXPECT_EQ(call[size_t(5.5 * 48000)], 0.0f) << "the call's missing second is silence";
}

TEST(AudioMixer, SamplesTheServerLostLeaveASilenceOfTheirLengthWhereTheyWere)
{
    // From 2 s on the call's buffers are timed 256 frames later (the server lost part
    // of a graph cycle): the samples after the loss sit at their time at once, with
    // silence where the lost ones were, instead of being drawn out over seconds.
    TimedFixture f;
    const double lost = 256.0 / 48000;
    for (int step = 0; step < 400; ++step) {
        const double t = step / 100.0;
        f.deliver(Source::Microphone, t, 480, 0.25f);
        f.deliver(Source::System, t < 2 ? t : t + lost, 480, t < 2 ? 0.5f : t < 2.5 ? 0.375f : 0.875f);
    }
    QCoro::waitFor(f.mixer.finishWriter());
    // (The times are cut to whole nanoseconds: a frame either way.)
    EXPECT_NEAR(f.firstOf(1, 0.375f), 2 * 48000 + 256, 1);
    EXPECT_NEAR(f.firstOf(1, 0.875f), 2.5 * 48000 + 256, 1);
    const std::vector<float> call = joined(f.mixed, 1);
    EXPECT_EQ(call[2 * 48000 - 1], 0.5f);
    EXPECT_GE(std::count(call.begin() + 2 * 48000, call.begin() + 2 * 48000 + 256, 0.0f), 255);
}

TEST(AudioMixer, AStepConfirmedLaterMovesWhatWasDeliveredSinceItBegan)
{
    // The call's server loses (or hands over) 256 frames at 2 s; its capture clock
    // follows only later, and the buffer that brings the new times tells where the
    // step began. Each call buffer holds its own value: the one counted at t belongs
    // at t before the step, at t + step after it.
    struct Case
    {
        const char *name;
        double confirmedAfter; // s after the step
        int step;              // frames: + lost, - handed over
        double stayUntil;      // s: buffers before this stay where they were (mixed already)
        double movedFrom;      // s: buffers from here on are moved by the step
        bool alone = false;    // told by a buffer of no samples of its own (a capture about to end)
    };
    const Case cases[] = {
        {"lost, confirmed after 300 ms", 0.3, 256, 2.0, 2.0},
        {"handed over, confirmed after 300 ms", 0.3, -256, 2.0, 2.01},
        {"lost, confirmed after 3 s: only what is still held moves", 3.0, 256, 5.0 - 2.53, 5.0 - 2.5},
        {"lost, told without samples", 0.3, 256, 2.0, 2.0, true},
        {"handed over, told without samples", 0.3, -256, 2.0, 2.01, true},
    };
    const auto value = [](int step) { return float(step + 1) / 1024.0f; };
    // The time of a frame, rounded up to the nanosecond so that it maps back to that frame.
    const auto frameTime = [](qint64 frame) {
        return TimedFixture::start + std::chrono::nanoseconds((frame * 1000000000 + 47999) / 48000);
    };
    for (const Case &c : cases) {
        TimedFixture f;
        const double shift = double(c.step) / 48000;
        const int confirmedAt = int(std::lround((2 + c.confirmedAfter) * 100));
        for (int step = 0; step < 700; ++step) {
            const double t = step / 100.0;
            f.deliver(Source::Microphone, t, 480, 0.25f);
            const auto time = frameTime(step * 480 + (step >= confirmedAt ? c.step : 0));
            const std::vector<float> samples(480, value(step));
            f.now = std::max(f.now, time + std::chrono::milliseconds(10));
            AudioBufferView view = AudioBufferView::interleaved(monoFloat, samples.data(), 480).withCaptureTime(time);
            if (step == confirmedAt && c.alone) {
                f.mixer.append(AudioBufferView::interleaved(monoFloat, nullptr, 0)
                                   .withCaptureTime(time)
                                   .withStepStart(frameTime(2 * 48000 + c.step)),
                               Source::System);
            } else if (step == confirmedAt) {
                view = view.withStepStart(frameTime(2 * 48000 + c.step));
            }
            f.mixer.append(view, Source::System);
        }
        QCoro::waitFor(f.mixer.finishWriter());
        const std::vector<float> call = joined(f.mixed, 1);
        for (int step = 150; step < 690; ++step) {
            const double t = step / 100.0;
            if (t >= c.stayUntil - 1e-9 && t < c.movedFrom - 1e-9)
                continue;
            const long expected = std::lround((t < c.movedFrom - 1e-9 ? t : t + shift) * 48000);
            EXPECT_EQ(f.firstOf(1, value(step)), expected) << c.name << ": the buffer at " << t << " s";
        }
        if (c.step < 0) {
            EXPECT_EQ(f.firstOf(1, value(200)), 2 * 48000) << c.name << ": the step's first samples are cut";
        }
        const auto silent = [&](double from, double to) {
            return std::count(call.begin() + long(from * 48000), call.begin() + long(to * 48000), 0.0f);
        };
        EXPECT_EQ(silent(1, 6.9), std::max(c.step, 0)) << c.name << ": silence for the lost samples, no other";
        if (c.step > 0 && c.movedFrom == 2.0) {
            EXPECT_EQ(silent(2, 2 + shift), c.step) << c.name << ": the silence lies where they were lost";
        }
    }
}

// A new call stream's first report runs late (PipeWire dates it up to a graph
// cycle after its samples came in); a later, earlier one moves its times while it
// settles, and its clock tells that as a step from its first sample. Every sample
// handed out so far moves with it, none is lost: the silence before the stream's
// first sample makes way.
TEST(AudioMixer, AStreamWhoseFirstReportRanLateMovesWholeToWhereItSounded)
{
    struct Case
    {
        const char *name;
        double late;   // ms the first reports run late
        int correctAt; // the read whose report is on time
    };
    const Case cases[] = {
        {"5 ms late, corrected at the third read", 5.13, 2},
        {"1.5 ms late, corrected after the mixer settled", 1.5, 40},
    };
    const auto value = [](int read) { return float(read + 1) / 1024.0f; };
    for (const Case &c : cases) {
        TimedFixture f;
        CaptureClock clock;
        const qint64 first = 48000 * 3 / 10; // the call's first sample, frames into the take
        for (int read = 0; read < 300; ++read) {
            const double t = read / 100.0;
            f.deliver(Source::Microphone, t, 480, 0.25f);
            if (t < 0.3)
                continue;
            const int n = read - 30;
            const double truth = double(TimedFixture::start.count()) + double(first + n * 480) * 1e9 / 48000;
            const double late = n < c.correctAt ? c.late * 1e6 : 0.0;
            const std::chrono::nanoseconds time = clock.steady(std::chrono::nanoseconds(qint64(truth + late)), 48000);
            const std::vector<float> samples(480, value(n));
            AudioBufferView view = AudioBufferView::interleaved(monoFloat, samples.data(), 480).withCaptureTime(time);
            if (const auto step = clock.takeStepStart())
                view = view.withStepStart(*step);
            f.now = std::max(f.now, time + std::chrono::milliseconds(10));
            f.mixer.append(view, Source::System);
            clock.count(480);
        }
        QCoro::waitFor(f.mixer.finishWriter());
        const std::vector<float> call = joined(f.mixed, 1);
        for (int n : {0, 1, c.correctAt - 1, c.correctAt, 200}) {
            EXPECT_NEAR(f.firstOf(1, value(n)), first + n * 480, 1) << c.name << ": read " << n;
            EXPECT_EQ(std::count(call.begin(), call.end(), value(n)), 480) << c.name << ": read " << n << " whole";
        }
    }
}

TEST(AudioMixer, ATimedTakeIsAsLongAsTheWallClockSays)
{
    // Both sources deliver for 2 s, nothing for 4 s (the sound server restarting),
    // then again for 2 s: the take holds 8 s, the last two at their time.
    TimedFixture f;
    for (int step = 0; step < 200; ++step) {
        const double t = step / 100.0;
        f.deliver(Source::Microphone, t, 480, 0.25f);
        f.deliver(Source::System, t, 480, 0.25f);
    }
    for (int i = 1; i <= 16; ++i) {
        f.now = TimedFixture::start + std::chrono::milliseconds(2000 + 250 * i);
        f.mixer.pump(); // the recorder's clock tick
    }
    EXPECT_GE(joined(f.mixed, 0).size(), size_t((6 - 2 - 0.05) * 48000)) << "silence goes out while nothing arrives";
    for (int step = 600; step < 800; ++step) {
        const double t = step / 100.0;
        f.deliver(Source::Microphone, t, 480, 0.5f);
        f.deliver(Source::System, t, 480, 0.5f);
    }
    QCoro::waitFor(f.mixer.finishWriter());
    EXPECT_EQ(joined(f.mixed, 0).size(), size_t(8 * 48000));
    EXPECT_EQ(f.firstOf(0, 0.5f), 6 * 48000);
    EXPECT_EQ(f.firstOf(1, 0.5f), 6 * 48000);
}

TEST(AudioMixer, SourcesOnOneClockNeverMoveAndDriftIsTakenUpWithoutASplice)
{
    // The call's device runs 200 ppm slow or fast against the microphone's: over 20 s
    // its capture times part from its count by 4 ms. The call follows them smoothly
    // (its sine never jumps from one sample to the next) and ends up at its time.
    // On the microphone's own clock (times rounded to the sample, as a server's are)
    // nothing moves at all: the call comes out sample for sample as captured.
    for (const double drift : {0.0, 200e-6, -200e-6}) {
        TimedFixture f;
        qint64 frames = 0;
        std::vector<float> captured;
        for (int step = 0; step < 2000; ++step) {
            const double t = step / 100.0;
            f.deliver(Source::Microphone, t, 480, 0.25f);
            std::vector<float> sine(480);
            for (size_t i = 0; i < sine.size(); ++i)
                sine[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(frames + qint64(i)) / 48000));
            captured.insert(captured.end(), sine.begin(), sine.end());
            frames += 480;
            // A server's times wobble by a few microseconds.
            const double wobble = 20e-6 * std::sin(step * 1.7);
            const auto time = TimedFixture::start + std::chrono::nanoseconds(qint64((t * (1 + drift) + wobble) * 1e9));
            f.now = std::max(f.now, time + std::chrono::milliseconds(10));
            f.mixer.append(AudioBufferView::interleaved(monoFloat, sine.data(), 480).withCaptureTime(time),
                           Source::System);
        }
        f.deliver(Source::Microphone, 20, 480, 0.25f);
        f.deliver(Source::System, 20 * (1 + drift), 480, 0.875f);
        QCoro::waitFor(f.mixer.finishWriter());
        const std::vector<float> call = joined(f.mixed, 1);
        const long marker = f.firstOf(1, 0.875f);
        float steepest = 0;
        // (The sample before the marker leads into it.)
        for (long i = 48000; i + 2 < marker; ++i)
            steepest = std::max(steepest, std::fabs(call[size_t(i + 1)] - call[size_t(i)]));
        EXPECT_LT(steepest, 0.5f * 2 * M_PI * 440 / 48000 * 1.1) << "a splice in the call at drift " << drift;
        EXPECT_NEAR(marker, 20 * (1 + drift) * 48000, 2 * AudioMixer::slewFrames) << "drift " << drift;
        if (drift == 0.0) {
            ASSERT_GE(call.size(), captured.size());
            EXPECT_TRUE(std::equal(captured.begin(), captured.end(), call.begin())) << "the call was moved";
        }
    }
}

TEST(AudioMixer, ClosingATakeStopsAtTheMomentItWasClosed)
{
    // On a loaded machine the clock moves on while the final drain mixes: every read
    // of it here is 10 ms later than the one before. The take ends where it was
    // closed, at once, not at wherever the clock has run to meanwhile.
    TimedFixture f;
    for (int step = 0; step < 100; ++step) {
        f.deliver(Source::Microphone, step / 100.0, 480, 0.25f);
        f.deliver(Source::System, step / 100.0, 480, 0.25f);
    }
    f.now = TimedFixture::start + std::chrono::seconds(3);
    f.mixer.setClock([&f] { return f.now += std::chrono::milliseconds(10); });
    QCoro::waitFor(f.mixer.finishWriter());
    const size_t length = joined(f.mixed, 0).size();
    EXPECT_GE(length, size_t(3 * 48000));
    EXPECT_LE(length, size_t(3.05 * 48000) + AudioBlock::maxFrames);
}

TEST(AudioMixer, AClosingTakeTakesWhatTheCapturesStillDeliverUpToItsEnd)
{
    // The take is closed at 1 s while the captures still hold its last 100 ms: they
    // deliver them (and more) afterwards, the call first, then the microphone. The
    // take keeps everything up to 1 s and nothing after; it is covered once both
    // sources reached the end. A source that went quiet long before is not waited for.
    TimedFixture f;
    for (int step = 0; step < 90; ++step) {
        f.deliver(Source::Microphone, step / 100.0, 480, 0.25f);
        f.deliver(Source::System, step / 100.0, 480, 0.25f);
    }
    f.now = TimedFixture::start + std::chrono::milliseconds(1000);
    std::atomic<int> covered = 0;
    f.mixer.closeAt(f.now, [&] { ++covered; });
    EXPECT_EQ(covered, 0);
    for (int step = 90; step < 110; ++step)
        f.deliver(Source::System, step / 100.0, 480, 0.5f);
    EXPECT_EQ(covered, 0) << "the microphone has not delivered up to the end yet";
    for (int step = 90; step < 110; ++step)
        f.deliver(Source::Microphone, step / 100.0, 480, 0.5f);
    EXPECT_EQ(covered, 1);
    QCoro::waitFor(f.mixer.finishWriter());
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> track = joined(f.mixed, c);
        EXPECT_EQ(track.size(), size_t(48000)) << "channel " << c;
        EXPECT_EQ(f.firstOf(c, 0.5f), long(0.9 * 48000)) << "channel " << c;
        EXPECT_EQ(track.back(), 0.5f) << "channel " << c << " keeps its last moments";
    }

    TimedFixture quiet;
    for (int step = 0; step < 50; ++step) {
        quiet.deliver(Source::Microphone, step / 100.0, 480, 0.25f);
        quiet.deliver(Source::System, step / 100.0, 480, 0.25f);
    }
    for (int step = 50; step < 100; ++step)
        quiet.deliver(Source::Microphone, step / 100.0, 480, 0.25f);
    quiet.now = TimedFixture::start + std::chrono::milliseconds(1050);
    bool done = false;
    quiet.mixer.closeAt(quiet.now, [&] { done = true; });
    EXPECT_FALSE(done);
    for (int step = 100; step < 105; ++step)
        quiet.deliver(Source::Microphone, step / 100.0, 480, 0.25f);
    EXPECT_TRUE(done) << "the call, quiet for half a second, is not waited for";
}

// Whatever a capture delivers is brought to 48 kHz mono; what cannot be is dropped.
TEST(AudioMixer, ConvertsOddFormatsAndDropsImpossibleOnes)
{
    using T = AudioFormat::SampleType;
    struct Case
    {
        AudioFormat format;
        bool converted;
    };
    const Case cases[] = {
        {{44100, 2, T::Float32, true}, true},     {{22050, 1, T::Int16, true}, true},
        {{8000, 1, T::Float32, true}, true},      {{96000, 3, T::Float32, false}, true},
        {{11025, 7, T::Float32, true}, true},     {{48000, 6, T::Int16, false}, true},
        {{37800, 1, T::Int16, false}, true},      {{192000, 32, T::Float32, true}, true},
        {{48000, 2, T::Float32, true}, true},     {{0, 1, T::Float32, true}, false},
        {{48000, 0, T::Float32, true}, false},    {{48000, 33, T::Float32, true}, false},
        {{10000000, 1, T::Float32, true}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 Hz, %2 channels, %3, %4")
                         .arg(c.format.sampleRate)
                         .arg(c.format.channels)
                         .arg(c.format.sampleType == T::Int16 ? "int16" : "float")
                         .arg(c.format.interleaved ? "interleaved" : "planar")
                         .toStdString());
        const int rate = std::max(c.format.sampleRate, 1);
        const int channels = std::max(c.format.channels, 1);
        const qsizetype frames = c.format.sampleRate > 0 && c.format.sampleRate < 1000000 ? rate : 48000;
        auto wave = tone(700, double(frames) / rate, 0.5f, rate);
        wave.resize(size_t(frames)); // frames / rate * rate may round down by one sample
        // Every channel carries the tone, in the layout and sample type asked for.
        std::vector<float> floats(size_t(frames) * channels);
        std::vector<int16_t> ints(floats.size());
        for (qsizetype i = 0; i < frames; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                const size_t at = c.format.interleaved ? size_t(i * channels + ch) : size_t(ch * frames + i);
                floats[at] = wave[size_t(i)];
                ints[at] = int16_t(wave[size_t(i)] * 32767);
            }
        }
        const bool isInt = c.format.sampleType == T::Int16;
        const auto *base = isInt ? static_cast<const void *>(ints.data()) : floats.data();
        const size_t bytes = isInt ? 2 : 4;
        std::vector<const void *> planes;
        for (int ch = 0; ch < channels; ++ch)
            planes.push_back(static_cast<const uint8_t *>(base) + size_t(ch * frames) * bytes);

        Fixture f(false);
        f.mixer.setActive(Source::Microphone, true);
        // Delivered in 10 ms pieces, as a capture would.
        const qsizetype step = std::max<qsizetype>(rate / 100, 1);
        for (qsizetype at = 0; at < frames; at += step) {
            const qsizetype n = std::min(step, frames - at);
            if (c.format.interleaved) {
                f.mixer.append(AudioBufferView::interleaved(
                                   c.format, static_cast<const uint8_t *>(base) + size_t(at * channels) * bytes, n),
                               Source::Microphone);
            } else {
                std::vector<const void *> piece;
                for (const void *p : planes)
                    piece.push_back(static_cast<const uint8_t *>(p) + size_t(at) * bytes);
                f.mixer.append(AudioBufferView::planar(c.format, piece.data(), n), Source::Microphone);
            }
        }
        QCoro::waitFor(f.mixer.finishWriter());
        const auto out = joined(f.mixed);
        if (!c.converted) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        // One second in, one second out (less what the resampler still holds).
        EXPECT_NEAR(double(out.size()), 48000, 100);
        EXPECT_EQ(dominant(out, {300, 700, 1500}), 700);
        const double rms = std::sqrt(power(out, 700) * 2 / double(out.size()));
        EXPECT_NEAR(rms, 0.5 / std::sqrt(2), 0.03) << "the channels' mean keeps the level";
    }
}

TEST(AudioMixer, NewConverterWhenTheSourceFormatChanges)
{
    Fixture f(false);
    f.mixer.setActive(Source::System, true);
    const auto first = tone(500, 0.5, 0.5f, 44100);
    const auto second = tone(500, 0.5, 0.5f, 16000);
    f.append(first, Source::System, {44100, 1, AudioFormat::SampleType::Float32, true});
    f.append(second, Source::System, {16000, 1, AudioFormat::SampleType::Float32, true});
    QCoro::waitFor(f.mixer.finishWriter());
    const auto out = joined(f.mixed);
    EXPECT_NEAR(double(out.size()), 48000, 100);
    EXPECT_EQ(dominant(std::vector(out.begin() + 26000, out.end()), {300, 500, 1000}), 500);
}

// Two separate tracks end to end: the microphone in channel 0 and the call in
// channel 1 of the files, each with its own tone.
TEST(AudioMixer, SeparateTracksKeepMicrophoneAndCallApart)
{
    QTemporaryDir dir;
    AudioMixer mixer(true, {});
    mixer.setWriter(ChunkWriter::create(0, mixer.channels(), dir.path(), {}));
    mixer.setActive(Source::Microphone, true);
    mixer.setActive(Source::System, true);

    const auto microphone = tone(440, 12.0);
    // The call arrives as a stereo stream at 44.1 kHz, as a desktop sink might play it.
    const auto call = tone(1000, 12.0, 0.5f, 44100);
    std::vector<float> callStereo(call.size() * 2);
    for (size_t i = 0; i < call.size(); ++i)
        callStereo[2 * i] = callStereo[2 * i + 1] = call[i];
    const AudioFormat callFormat{44100, 2, AudioFormat::SampleType::Float32, true};
    for (qsizetype piece = 0; piece < 1200; ++piece) {
        mixer.append(AudioBufferView::interleaved(monoFloat, microphone.data() + piece * 480, 480), Source::Microphone);
        mixer.append(AudioBufferView::interleaved(callFormat, callStereo.data() + piece * 441 * 2, 441),
                     Source::System);
    }
    ASSERT_EQ(QCoro::waitFor(mixer.finishWriter()), 2);

    std::vector<float> decoded;
    for (const char *name : {"take-0-0.aac", "take-0-1.aac"}) {
        const auto part = decode(dir.filePath(name));
        decoded.insert(decoded.end(), part.begin(), part.end());
    }
    EXPECT_NEAR(double(decoded.size()) / 2, 12 * 48000 + 1024, 1024);
    EXPECT_EQ(dominant(decoded, {440, 1000}, 2, 0), 440);
    EXPECT_EQ(dominant(decoded, {440, 1000}, 2, 1), 1000);
    EXPECT_GT(power(decoded, 440, 2, 0), 100 * power(decoded, 440, 2, 1));
    EXPECT_GT(power(decoded, 1000, 2, 1), 100 * power(decoded, 1000, 2, 0));
}

// Takes change while both captures keep delivering: detaching returns before
// the encoder has caught up, and every take ends in whole, gap-free files.
TEST(AudioMixer, TakesChangeWhileCapturesDeliver)
{
    QTemporaryDir dir;
    AudioMixer mixer(false, {});
    mixer.setActive(Source::Microphone, true);
    mixer.setActive(Source::System, true);
    auto attach = [&](int take) { mixer.setWriter(ChunkWriter::create(take, 1, dir.path(), {})); };

    // A minute of audio queued for the encoder: detaching only queues the finish behind it.
    attach(0);
    const auto minute = noise(60.0);
    for (size_t at = 0; at < minute.size(); at += 4800) {
        mixer.append(AudioBufferView::interleaved(monoFloat, minute.data() + at, 4800), Source::Microphone);
        mixer.append(AudioBufferView::interleaved(monoFloat, minute.data() + at, 4800), Source::System);
    }
    std::atomic<int> firstTake = -1;
    mixer.detachWriter([&firstTake](int files) { firstTake = files; });
    EXPECT_EQ(firstTake, -1) << "the caller did not wait for the encoder";

    std::atomic<bool> stop = false;
    auto capture = [&](Source source, AudioFormat format) {
        const auto samples =
            tone(source == Source::Microphone ? 440 : 1000, 0.01 * format.channels, 0.3f, format.sampleRate);
        while (!stop) {
            mixer.append(
                AudioBufferView::interleaved(format, samples.data(), qsizetype(samples.size()) / format.channels),
                source);
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // about real time
        }
    };
    std::thread microphone(capture, Source::Microphone, monoFloat);
    std::thread system(capture, Source::System, AudioFormat{44100, 2, AudioFormat::SampleType::Float32, true});
    for (int take = 1; take <= 5; ++take) {
        attach(take);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        mixer.setActive(Source::System, take % 2 == 0);
        QCoro::waitFor(mixer.finishWriter());
    }
    stop = true;
    microphone.join();
    system.join();
    mixer.waitForWrites();

    EXPECT_EQ(firstTake, 6); // 2814 packets with the priming one
    const QStringList names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_FALSE(names.isEmpty());
    for (const QString &name : names) {
        EXPECT_FALSE(name.endsWith(".part")) << name.toStdString();
        EXPECT_GT(adtsFrames(dir.filePath(name)), 0) << name.toStdString();
        const auto chunk = ChunkFile::parse(name, dir.path());
        ASSERT_TRUE(chunk) << name.toStdString();
        if (chunk->seq > 0) {
            EXPECT_TRUE(names.contains(ChunkFile::fileName(chunk->take, chunk->seq - 1))) << name.toStdString();
        }
    }
}
