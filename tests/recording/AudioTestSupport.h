#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "uploads/Adts.h"
#include "recording/AudioBlock.h"

// Signals, decoding and frame counting shared by the audio tests.
namespace audiotest {

inline std::vector<float> tone(double frequency, double seconds, float amplitude = 0.5f, int rate = 48000)
{
    std::vector<float> samples(size_t(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}

// Deterministic white noise.
inline std::vector<float> noise(double seconds, float amplitude = 0.3f, int rate = 48000)
{
    std::vector<float> samples(size_t(seconds * rate));
    uint32_t state = 12345;
    for (auto &s : samples) {
        state = state * 1664525u + 1013904223u;
        s = amplitude * (float(state >> 8) / float(1 << 24) * 2.0f - 1.0f);
    }
    return samples;
}

// Cuts mono 48 kHz samples (and an optional second channel) into mixer-sized blocks.
inline std::vector<AudioBlockPtr> blocks(const std::vector<float> &left, const std::vector<float> *right = nullptr)
{
    std::vector<AudioBlockPtr> out;
    for (size_t start = 0; start < left.size(); start += AudioBlock::maxFrames) {
        const int n = int(std::min<size_t>(AudioBlock::maxFrames, left.size() - start));
        auto block = std::make_shared<AudioBlock>(right ? 2 : 1, n);
        std::copy_n(left.data() + start, n, block->channel(0));
        if (right)
            std::copy_n(right->data() + start, n, block->channel(1));
        out.push_back(block);
    }
    return out;
}

// Runs a tool and returns its standard output; empty when it fails.
inline QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// The file as ffmpeg decodes it: interleaved float samples.
inline std::vector<float> decode(const QString &path)
{
    const QByteArray pcm = run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "f32le", "-"});
    std::vector<float> samples(size_t(pcm.size()) / sizeof(float));
    std::memcpy(samples.data(), pcm.constData(), samples.size() * sizeof(float));
    return samples;
}

// Packets as ffprobe counts them.
inline int probePackets(const QString &path)
{
    const QByteArray out = run(QStringLiteral("ffprobe"), {"-v", "error", "-count_packets", "-show_entries",
                                                           "stream=nb_read_packets", "-of", "csv=p=0", path});
    bool ok = false;
    const int n = out.trimmed().toInt(&ok);
    return ok ? n : -1;
}

// ADTS frames of a file, when it is made of whole frames only; -1 otherwise.
inline int adtsFrames(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = file.readAll();
    if (Adts::validLength(data) != data.size())
        return -1;
    int frames = 0;
    for (qsizetype at = 0; at < data.size(); ++frames) {
        const auto *h = reinterpret_cast<const uint8_t *>(data.constData() + at);
        at += (qsizetype(h[3] & 3) << 11) | (qsizetype(h[4]) << 3) | (h[5] >> 5);
    }
    return frames;
}

// Power of one frequency in a run of samples (Goertzel), every stride-th sample from offset.
inline double power(const std::vector<float> &samples, double frequency, int stride = 1, int offset = 0,
                    int rate = 48000)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    size_t n = 0;
    for (size_t i = size_t(offset); i < samples.size(); i += size_t(stride), ++n) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return n ? (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(n) : 0;
}

// Share of the samples' energy at one frequency, 0..1: a pure tone of that
// frequency gives about 1, silence and other tones about 0.
inline double toneShare(const std::vector<float> &samples, double frequency, int rate = 48000)
{
    double total = 0;
    for (float v : samples)
        total += double(v) * v;
    return total > 0 ? 2 * power(samples, frequency, 1, 0, rate) / total : 0;
}

// Share of the 20 ms windows that hold the tone, from the first that does (a
// capture may join a file after it starts; silence fills its span): unlike one
// share over the whole run, a phase jump of the server costs one window, not the
// measurement, while a hole shows.
inline double toneWindowShare(const std::vector<float> &samples, double frequency, int rate = 48000,
                              double holding = 0.5)
{
    const std::size_t window = std::size_t(rate / 50);
    int windows = 0, held = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        const std::vector<float> w(samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(at + window));
        const bool holds = toneShare(w, frequency, rate) > holding;
        if (holds || held > 0) {
            ++windows;
            held += holds;
        }
    }
    return windows ? double(held) / windows : 0;
}

}
