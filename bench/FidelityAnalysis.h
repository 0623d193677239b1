#pragma once

// Reading a two-track recording of bench_fidelity: the microphone (channel 0) hears
// exactly what the call (channel 1) plays, so the lag between the two tracks is the
// recorder's error; silent stretches are holes unless a plain recording of the same
// microphone (the reference) was silent there too.
#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <vector>

namespace fidelityanalysis {

constexpr int rate = 48000;
using Complex = std::complex<double>;

// In-place radix-2 FFT (size a power of two); inverse without the 1/n.
inline void fft(std::vector<Complex> &a, bool inverse)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * M_PI / double(len) * (inverse ? 1 : -1);
        const Complex w(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            Complex wn(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const Complex u = a[i + k], v = a[i + k + len / 2] * wn;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wn *= w;
            }
        }
    }
}

inline double energy(const float *x, size_t n)
{
    double e = 0;
    for (size_t i = 0; i < n; ++i)
        e += double(x[i]) * x[i];
    return e;
}

struct Match
{
    double lag = 0;   // samples: b[n + lag] matches a[n]
    double score = 0; // normalised correlation at the lag, 0..1
};

// Where a (aLength samples) sits inside b (bLength samples, bLength >= aLength):
// the lag in [0, bLength - aLength] of the best match, to a fraction of a sample.
inline std::optional<Match> locate(const float *a, size_t aLength, const float *b, size_t bLength)
{
    if (aLength == 0 || bLength < aLength)
        return std::nullopt;
    size_t n = 1;
    while (n < aLength + bLength)
        n <<= 1;
    std::vector<Complex> fa(n), fb(n);
    for (size_t i = 0; i < aLength; ++i)
        fa[i] = a[i];
    for (size_t i = 0; i < bLength; ++i)
        fb[i] = b[i];
    fft(fa, false);
    fft(fb, false);
    for (size_t i = 0; i < n; ++i)
        fa[i] = std::conj(fa[i]) * fb[i];
    fft(fa, true);
    const size_t lags = bLength - aLength + 1;
    size_t best = 0;
    for (size_t j = 1; j < lags; ++j) {
        if (fa[j].real() > fa[best].real())
            best = j;
    }
    const double ea = energy(a, aLength), eb = energy(b + best, aLength);
    if (ea <= 0 || eb <= 0)
        return std::nullopt;
    Match m;
    m.score = fa[best].real() / double(n) / std::sqrt(ea * eb);
    m.lag = double(best);
    if (best > 0 && best + 1 < lags) { // the parabola through the peak and its neighbours
        const double l = fa[best - 1].real(), c = fa[best].real(), r = fa[best + 1].real();
        const double d = l - 2 * c + r;
        if (d < 0)
            m.lag += 0.5 * (l - r) / d;
    }
    return m;
}

struct Offset
{
    double at;      // seconds into the take (the window's middle)
    double seconds; // the call track minus the microphone track
};

// The call track's lag behind the microphone track in half-second windows every
// quarter second, searched within +-150 ms; windows whose best match is weak (a hole
// or silence in either) are left out. `unlike` counts the windows where both tracks
// sound and still do not match: one holds what the other lacks (a stream missing).
inline std::vector<Offset> offsets(const std::vector<float> &mic, const std::vector<float> &call, int *unlike = nullptr)
{
    constexpr size_t window = rate / 2, hop = rate / 4, reach = rate * 150 / 1000;
    constexpr double loud = 0.02 * 0.02 * window; // the energy of sound (see sounding())
    std::vector<Offset> result;
    const size_t length = std::min(mic.size(), call.size());
    for (size_t at = reach; at + window + reach <= length; at += hop) {
        const auto m = locate(mic.data() + at, window, call.data() + at - reach, window + 2 * reach);
        if (m && m->score >= 0.6)
            result.push_back({double(at + window / 2) / rate, (m->lag - double(reach)) / rate});
        else if (unlike && energy(mic.data() + at, window) > loud && energy(call.data() + at, window) > loud)
            ++*unlike;
    }
    return result;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Whether each 5 ms frame holds sound (the signal's RMS is 0.28; AAC keeps it).
constexpr size_t frame = rate / 200;
inline std::vector<bool> sounding(const std::vector<float> &x)
{
    std::vector<bool> result(x.size() / frame);
    for (size_t f = 0; f < result.size(); ++f)
        result[f] = std::sqrt(energy(x.data() + f * frame, frame) / frame) > 0.02;
    return result;
}

// Every 4th sample after a 4-sample average (12 kHz): enough to line up recordings
// of the signal (below 3 kHz) to a tenth of a millisecond at a quarter of the cost.
inline std::vector<float> decimate(const std::vector<float> &x, size_t factor = 4)
{
    std::vector<float> result(x.size() / factor);
    for (size_t i = 0; i < result.size(); ++i) {
        float sum = 0;
        for (size_t k = 0; k < factor; ++k)
            sum += x[i * factor + k];
        result[i] = sum / float(factor);
    }
    return result;
}

struct Hole
{
    double seconds = 0;
    double at = 0; // into the take
};

// The longest run of frames in [from, to) where the track is silent and the
// reference (sounding frames, already placed on the take's timeline) is not.
inline Hole longestHole(const std::vector<bool> &track, const std::vector<bool> &reference, size_t from, size_t to)
{
    Hole worst;
    size_t run = 0;
    for (size_t f = from; f < std::min(to, track.size()); ++f) {
        if (!track[f] && f < reference.size() && reference[f]) {
            ++run;
            if (run * frame > size_t(worst.seconds * rate + 0.5)) {
                worst.seconds = double(run * frame) / rate;
                worst.at = double((f + 1 - run) * frame) / rate;
            }
        } else {
            run = 0;
        }
    }
    return worst;
}

}
