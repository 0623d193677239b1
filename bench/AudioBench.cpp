// The recording chain at full speed: two sources looped for the given number of
// seconds through the mixer, the speech detector and the chunk writer.
//
//   bench_audio mix <mic.f32> <call.f32> <seconds>          mixed mono PCM to stdout
//   bench_audio run <mic.f32> <call.f32> <seconds> <dir>    the chain; prints its figures
//
// mic.f32: 48 kHz mono float; call.f32: 48 kHz stereo float, interleaved.
#include <QDir>
#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "recording/AudioMixer.h"
#include "recording/ChunkWriter.h"
#include "recording/SpeechDetector.h"

namespace {

// Loads both sources whole into memory, then hands them out piece by piece through looped(), so a
// short recording can fill a run of any length. One path does its own mixing arithmetic and writes
// raw floats; the other feeds AudioMixer, which passes blocks to the detector and has a writer
// that reports chunks through callbacks. That second path detaches the writer and waits for the
// detector before reading its counters, since work may still be queued after the last append.
constexpr int rate = 48000;
constexpr qsizetype micPiece = 480;  // 10 ms, as a microphone stream delivers
constexpr qsizetype callPiece = 960; // 20 ms of the call's stereo stream

// Trailing bytes that do not fill a float are dropped, so 10 bytes give 2 samples. An unreadable
// file ends the process with status 2, so callers have no error to handle.
std::vector<float> load(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_audio: cannot read %s\n", path);
        std::exit(2);
    }
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Frames [at, at + n) of a looped source with `channels` interleaved channels.
const float *looped(const std::vector<float> &source, int channels, qsizetype at, qsizetype n,
                    std::vector<float> &scratch)
{
    // Must not be zero, as the modulo below divides by it; main() rejects such sources.
    const qsizetype frames = qsizetype(source.size()) / channels;
    const qsizetype start = at % frames;
    // A stretch that fits is returned as a pointer into the source, without a copy. With 100
    // frames, at = 250 and n = 80, start is 50, so scratch gets frames 50 to 99 and then 0 to 29;
    // that pointer holds only until scratch is next used.
    if (start + n <= frames)
        return source.data() + start * channels;
    scratch.resize(size_t(n * channels));
    for (qsizetype i = 0; i < n; ++i)
        std::copy_n(source.data() + ((start + i) % frames) * channels, channels, scratch.data() + i * channels);
    return scratch.data();
}

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

int mix(const std::vector<float> &mic, const std::vector<float> &call, qsizetype frames)
{
    // Two scratch buffers, because m and c are read together and a shared one could be overwritten
    // by the second call.
    std::vector<float> out(rate), a, b;
    for (qsizetype at = 0; at < frames; at += rate) {
        const qsizetype n = std::min<qsizetype>(rate, frames - at);
        const float *m = looped(mic, 1, at, n, a);
        const float *c = looped(call, 2, at, n, b);
        // The call's channels are averaged before the sum is clamped: 0.5 with 0.8 and 0.6 gives
        // 1.2, written as 1.0.
        for (qsizetype i = 0; i < n; ++i)
            out[size_t(i)] = std::clamp(m[i] + (c[2 * i] + c[2 * i + 1]) * 0.5f, -1.0f, 1.0f);
        std::fwrite(out.data(), sizeof(float), size_t(n), stdout);
    }
    return 0;
}

int run(const std::vector<float> &mic, const std::vector<float> &call, qsizetype frames, const QString &dir)
{
    const auto wallStart = std::chrono::steady_clock::now();
    QDir().mkpath(dir);
    std::atomic<int> chunks = 0, speech = 0;
    // Declared before the mixer, whose block callback refers to it, so it is destroyed after the
    // mixer.
    SpeechDetector detector([&speech] { ++speech; });
    AudioMixer mixer(
        false, [](AudioMixer::Source, float) {}, [&detector](const AudioBlockPtr &block) { detector.analyze(block); });
    ChunkWriter::Callbacks callbacks;
    callbacks.onChunk = [&chunks](const ChunkWriter::Chunk &) { ++chunks; };
    callbacks.onFailure = [](int) { std::fprintf(stderr, "bench_audio: writing failed\n"); };
    mixer.setWriter(ChunkWriter::create(0, mixer.channels(), dir, callbacks));
    mixer.setActive(AudioMixer::Source::Microphone, true);
    mixer.setActive(AudioMixer::Source::System, true);

    const AudioFormat micFormat{rate, 1, AudioFormat::SampleType::Float32, true};
    const AudioFormat callFormat{rate, 2, AudioFormat::SampleType::Float32, true};
    std::vector<float> a, b;
    qsizetype micAt = 0, callAt = 0;
    for (qsizetype second = 0; micAt < frames; ++second) {
        const qsizetype end = std::min<qsizetype>(frames, (second + 1) * rate);
        while (micAt < end || callAt < end) {
            if (micAt < end) {
                const qsizetype n = std::min(micPiece, end - micAt);
                mixer.append(AudioBufferView::interleaved(micFormat, looped(mic, 1, micAt, n, a), n),
                             AudioMixer::Source::Microphone);
                micAt += n;
            }
            // Keeps the call at most one 960-frame piece ahead: the positions go 480/960,
            // 960/1920, 1440/1920, 1920/2880. Once the microphone reaches end this still holds for
            // the rest of the call, so the loop finishes.
            if (callAt < end && callAt <= micAt) {
                const qsizetype n = std::min(callPiece, end - callAt);
                mixer.append(AudioBufferView::interleaved(callFormat, looped(call, 2, callAt, n, b), n),
                             AudioMixer::Source::System);
                callAt += n;
            }
        }
        // Capture is real time; here the producer is far faster than the encoder,
        // so keep the queues as short as a live recording would.
        if (second % 10 == 9) {
            // First reached after the tenth second; shorter runs drain only after the loop.
            mixer.waitForWrites();
            detector.waitForIdle();
        }
    }
    std::promise<int> finished;
    mixer.detachWriter([&finished](int files) { finished.set_value(files); });
    // Blocks until the detach callback delivers the file count, which also keeps the promise alive
    // for that callback.
    const int files = finished.get_future().get();
    detector.waitForIdle();

    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // Counts the whole process, loading the sources included, while the wall time starts in run().
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("cpu %.3f wall %.3f rss_kb %ld chunks %d files %d speech_windows %d\n",
                seconds(usage.ru_utime) + seconds(usage.ru_stime), wall, usage.ru_maxrss, int(chunks), files,
                int(speech));
    return 0;
}

}

int main(int argc, char *argv[])
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_audio mix|run <mic.f32> <call.f32> <seconds> [dir]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const auto mic = load(argv[2]);
    const auto call = load(argv[3]);
    // Two samples make one stereo frame, the least looped() can work with.
    if (mic.empty() || call.size() < 2) {
        std::fprintf(stderr, "bench_audio: empty source\n");
        return 2;
    }
    // Fractions count, so 0.5 gives 24000 frames; text that is no number gives 0 and nothing is
    // fed.
    const qsizetype frames = qsizetype(std::atof(argv[4]) * rate);
    if (mode == "mix")
        return mix(mic, call, frames);
    if (mode == "run" && argc >= 6)
        return run(mic, call, frames, QString::fromLocal8Bit(argv[5]));
    std::fprintf(stderr, "bench_audio: unknown mode\n");
    return 2;
}
