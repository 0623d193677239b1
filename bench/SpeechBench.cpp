// scripts/bench speech: what speech detection costs per mixed block (1024 frames
// at 48 kHz, about 21 ms), at each noise suppression level before the voice
// detector. Ten minutes of espeak-ng speech with pauses over a quiet room go
// through a SpeechDetector; the figure is the process's CPU time over the run
// (the detector's thread does the work) divided by the blocks, best of three.
// Last line: "speech: <us> us per block (<level> <us>, ...)", the first figure
// the detector's own setting.
#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "recording/AudioBlock.h"
#include "recording/SpeechDetector.h"

namespace {

constexpr int rate = 48000;
constexpr double seconds = 600;

std::vector<float> speechWithPauses()
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav,
                                               QStringLiteral("Good morning everyone. Thanks for joining the weekly "
                                                              "planning meeting. Let us go through the action items "
                                                              "from last week, and then talk about the release.")});
    espeak.waitForFinished();
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {wav, "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", "-", "pad", "0", "3"});
    sox.waitForFinished();
    const QByteArray pcm = sox.readAllStandardOutput();
    std::vector<float> speech(size_t(pcm.size()) / sizeof(float));
    std::memcpy(speech.data(), pcm.constData(), speech.size() * sizeof(float));
    if (speech.empty()) {
        std::fprintf(stderr, "bench_speech: espeak-ng and sox made no speech\n");
        std::exit(2);
    }
    std::vector<float> out(size_t(seconds * rate));
    uint32_t state = 12345;
    for (size_t i = 0; i < out.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = speech[i % speech.size()] + 0.01f * (float(state >> 8) / float(1 << 24) * 2.0f - 1.0f);
    }
    return out;
}

std::vector<AudioBlockPtr> cut(const std::vector<float> &samples)
{
    std::vector<AudioBlockPtr> out;
    for (size_t start = 0; start + AudioBlock::maxFrames <= samples.size(); start += AudioBlock::maxFrames) {
        auto block = std::make_shared<AudioBlock>(1, AudioBlock::maxFrames);
        std::copy_n(samples.data() + start, AudioBlock::maxFrames, block->channel(0));
        out.push_back(std::move(block));
    }
    return out;
}

double microsecondsPerBlock(const std::vector<AudioBlockPtr> &blocks, const VoiceActivityFactory &factory)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        SpeechDetector detector([] {}, factory);
        const double before = bench::cpuSeconds();
        for (const AudioBlockPtr &block : blocks)
            detector.analyze(block);
        detector.waitForIdle();
        best = std::min(best, (bench::cpuSeconds() - before) * 1e6 / double(blocks.size()));
    }
    return best;
}

} // namespace

int main()
{
    const auto blocks = cut(speechWithPauses());
    struct Level
    {
        const char *name;
        NoiseSuppression level;
    };
    const Level levels[] = {{"off", NoiseSuppression::off},
                            {"low", NoiseSuppression::low},
                            {"moderate", NoiseSuppression::moderate},
                            {"high", NoiseSuppression::high},
                            {"very high", NoiseSuppression::veryHigh}};
    microsecondsPerBlock(blocks, makeWebRtcVoiceActivity); // the first pass pays for page faults and caches
    const double own = microsecondsPerBlock(blocks, makeWebRtcVoiceActivity);
    QByteArray each;
    for (const Level &l : levels) {
        const double us = microsecondsPerBlock(blocks, webRtcVoiceActivity(l.level));
        std::printf("suppression %s: %.1f us per block\n", l.name, us);
        each += QByteArray(each.isEmpty() ? "" : ", ") + l.name + ' ' + QByteArray::number(us, 'f', 1);
    }
    std::printf("speech: %.1f us per block (%s)\n", own, each.constData());
    return 0;
}
