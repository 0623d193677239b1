#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

// Click trains: the players' sound (ClickPlayer.cpp, PwClickPlayer.cpp), and in
// decoded recordings where the clicks are and how far one channel's clicks sit from
// the other's.
namespace clicks {

constexpr long long periodNs = 700'000'000;
constexpr double periodSeconds = double(periodNs) / 1e9;
constexpr long long clickNs = 4'000'000; // a 4 ms burst under a raised cosine
// The output latency a player asks for, as a call app does: what it writes sounds
// that much later.
constexpr int playerLatencyMs = 30;

// A steady tone under the clicks (CLICK_PILOT_HZ in a player's environment, whole
// hertz so its phase follows the clock): where a recording moved or lost samples
// its wave jumps or stops.
constexpr float pilotAmplitude = 0.2f;

inline int pilotFromEnvironment()
{
    const char *v = std::getenv("CLICK_PILOT_HZ");
    return v ? std::atoi(v) : 0;
}

inline float pilotAt(long long ns, int pilotHz)
{
    if (pilotHz <= 0)
        return 0.0f;
    const long long inSecond = ((ns % 1'000'000'000) + 1'000'000'000) % 1'000'000'000;
    return pilotAmplitude * float(std::sin(2 * M_PI * double(pilotHz) * double(inSecond) / 1e9));
}

// The click train at a moment of the steady clock (ns): a burst of hz every period,
// over the pilot when there is one.
inline float sampleAt(long long ns, double hz, int pilotHz = 0)
{
    const float pilot = pilotAt(ns, pilotHz);
    const long long phase = ((ns % periodNs) + periodNs) % periodNs;
    if (phase >= clickNs)
        return pilot;
    const double t = double(phase) / 1e9;
    const double envelope = 0.5 - 0.5 * std::cos(2 * M_PI * double(phase) / double(clickNs));
    return pilot + float(0.75 * envelope * std::sin(2 * M_PI * hz * t));
}

// The peak of each click, in seconds: local maxima of |x| above the threshold,
// at least a quarter period apart.
inline std::vector<double> find(const std::vector<float> &samples, int rate = 48000, float threshold = 0.2f)
{
    std::vector<double> found;
    const long gap = long(rate * periodSeconds / 4);
    long best = -1;
    for (long i = 0; i < long(samples.size()); ++i) {
        const float a = std::fabs(samples[size_t(i)]);
        if (a < threshold)
            continue;
        if (best >= 0 && i - best > gap) {
            found.push_back(double(best) / rate);
            best = -1;
        }
        if (best < 0 || a > std::fabs(samples[size_t(best)]))
            best = i;
    }
    if (best >= 0)
        found.push_back(double(best) / rate);
    return found;
}

struct Offset
{
    double at;      // seconds into the recording (the later channel's click)
    double seconds; // later minus earlier channel: b - a
};

// For each click of b, the offset to the nearest click of a within half a period.
inline std::vector<Offset> offsets(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<Offset> result;
    for (double t : b) {
        double nearest = 1e9;
        for (double u : a) {
            if (std::fabs(t - u) < std::fabs(nearest))
                nearest = t - u;
        }
        if (std::fabs(nearest) < periodSeconds / 2)
            result.push_back({t, nearest});
    }
    return result;
}

// A click's peak is the largest sample of its burst, which the pilot under it can
// move by a few cycles of the burst's tone; where two lobes nearly tie, a coded
// track's noise tips it either way, so two tracks of the very same sound can seem
// 0.8 ms apart now and then (1.4 ms has been seen), and a crackle beside a click
// can outdo its burst in one track. Each offset is therefore taken again from the
// bursts themselves (a is the earlier channel of offsets(a, b)).
//
// The pilot agrees with itself every period (2 ms at 500 Hz): compared as they
// are, tracks whose peaks' lag is off by more than the search reaches, or where
// the window holds more pilot than burst, agree best a whole number of pilot
// periods beside the true lag, and tracks that line up read as milliseconds apart.
// So the bursts are found first by the tracks' second differences, in which a
// 500 Hz pilot is some 36 times weaker against the 3 kHz tone: within 8 ms of the
// peaks' lag, over 10 ms either side of b's peak, which holds the burst wherever
// in it (or near it) the peak fell. That sharpens the noise as well, so that lag
// may be a cycle of the tone off; the offset is the lag within 1 ms of it (half a
// pilot period) at which the tracks themselves agree best over 4 ms either side of
// b's peak, where the pilot helps to tell the tone's cycles apart.
namespace detail {
inline long bestLag(const std::vector<float> &a, const std::vector<float> &b, long at, long half, long around,
                    long search, bool secondDifference)
{
    auto value = [secondDifference](const std::vector<float> &x, long i) {
        return secondDifference ? double(x[size_t(i + 1)]) - 2 * double(x[size_t(i)]) + double(x[size_t(i - 1)])
                                : double(x[size_t(i)]);
    };
    if (at - half < 1 || at + half + 1 > long(b.size()))
        return around;
    double best = -1e300;
    long bestLag = around;
    for (long lag = around - search; lag <= around + search; ++lag) {
        if (at - half - lag < 1 || at + half - lag + 1 > long(a.size()))
            continue;
        double sum = 0;
        for (long i = at - half; i < at + half; ++i)
            sum += value(b, i) * value(a, i - lag);
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}
}

inline void refine(const std::vector<float> &a, const std::vector<float> &b, std::vector<Offset> &list,
                   int rate = 48000)
{
    for (Offset &o : list) {
        const long at = std::lround(o.at * rate);
        const long peaks = std::lround(o.seconds * rate);
        const long bursts = detail::bestLag(a, b, at, rate / 100, peaks, rate * 8 / 1000, true);
        o.seconds = double(detail::bestLag(a, b, at, rate * 4 / 1000, bursts, rate / 1000, false)) / rate;
    }
}

// The median offset, in seconds (0 without offsets).
inline double median(const std::vector<Offset> &list)
{
    std::vector<double> values;
    for (const Offset &o : list)
        values.push_back(o.seconds);
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// How far each offset lies from the median offset, in seconds, largest first.
inline std::vector<double> deviations(const std::vector<Offset> &list)
{
    const double middle = median(list);
    std::vector<double> values;
    for (const Offset &o : list)
        values.push_back(std::fabs(o.seconds - middle));
    std::sort(values.begin(), values.end(), std::greater<>());
    return values;
}

}
