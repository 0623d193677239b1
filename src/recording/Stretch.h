#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <vector>

// A linear resampler that runs on across the buffers of one source: each call
// resamples the samples appended since the last one at a step near 1 (input samples
// per output sample), carrying its phase and the last sample over, so a stream can
// be stretched or squeezed by a fraction of a sample per buffer without a seam.
// At a step of exactly 1 and no phase it hands the samples through unchanged.
// Reset it whenever the samples before the span were not the ones it last saw.
class Stretch
{
public:
    // Resamples samples[from...] in place at `step` (clamped to 0.99...1.01).
    void apply(std::vector<float> &samples, qsizetype from, double step)
    {
        const qsizetype n = qsizetype(samples.size()) - from;
        if (n <= 0)
            return;
        step = std::clamp(step, 0.99, 1.01);
        if (step == 1.0 && m_position == 0.0) {
            m_last = samples.back();
            m_hasLast = true;
            return;
        }
        const float *in = samples.data() + from;
        // Positions count from in[0]; -1 is the last sample of the previous call.
        double p = m_hasLast ? m_position : std::max(m_position, 0.0);
        m_scratch.clear();
        while (p <= double(n - 1)) {
            const double base = std::floor(p);
            const qsizetype i = qsizetype(base);
            const float f = float(p - base);
            const float a = i < 0 ? m_last : in[i];
            const float b = i + 1 < n ? in[i + 1] : a;
            m_scratch.push_back(a + (b - a) * f);
            p += step;
        }
        m_position = p - double(n);
        if (std::fabs(m_position) < 1e-9)
            m_position = 0.0;
        m_last = in[n - 1];
        m_hasLast = true;
        samples.resize(size_t(from));
        samples.insert(samples.end(), m_scratch.begin(), m_scratch.end());
    }

    void reset()
    {
        m_position = 0.0;
        m_hasLast = false;
    }

private:
    double m_position = 0.0; // of the next output sample, against the next call's first input
    float m_last = 0.0f;
    bool m_hasLast = false;
    std::vector<float> m_scratch;
};
