/*
 * Runs pactl for its text output and takes decoded audio apart: one channel out of interleaved
 * samples, and the RMS level of a track, which is 0 for an empty one.
 */
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <cmath>
#include <vector>

#include "AudioTestSupport.h"

// Reading back what a recording chain produced: tones in decoded chunk files.
namespace chaintest {

using audiotest::toneShare;
using audiotest::toneWindowShare;

inline QString pactl(const QStringList &args)
{
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One channel of interleaved samples.
inline std::vector<float> channel(const std::vector<float> &interleaved, int channels, int which)
{
    std::vector<float> out;
    out.reserve(interleaved.size() / std::size_t(channels));
    // One sample per frame: with 2 channels, which = 1 takes indexes 1, 3, 5 and so on.
    for (std::size_t i = std::size_t(which); i < interleaved.size(); i += std::size_t(channels))
        out.push_back(interleaved[i]);
    return out;
}

inline double rms(const std::vector<float> &x)
{
    double sum = 0;
    for (float v : x)
        sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

}
