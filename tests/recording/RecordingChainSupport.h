#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <cmath>
#include <vector>

// Reading back what a recording chain produced: tones in decoded chunk files.
namespace chaintest {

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
    for (std::size_t i = std::size_t(which); i < interleaved.size(); i += std::size_t(channels))
        out.push_back(interleaved[i]);
    return out;
}

// Share of the signal's energy at one frequency (Goertzel), 0..1.
inline double toneShare(const std::vector<float> &x, double hz, int rate = 48000)
{
    const double w = 2 * M_PI * hz / rate;
    const double k = 2 * std::cos(w);
    double s1 = 0, s2 = 0, total = 0;
    for (float v : x) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
        total += double(v) * v;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return total > 0 ? 2 * power / (double(x.size()) * total) : 0;
}

inline double rms(const std::vector<float> &x)
{
    double sum = 0;
    for (float v : x)
        sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

}
