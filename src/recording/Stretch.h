#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// A linear resampler that runs on across the buffers of one stream: each call
// resamples the samples that follow the last call's at a step near 1 (input
// samples per output sample), carrying its phase and the last sample over, so a
// stream whose clock drifts against another is stretched or squeezed by a pitch
// change nobody hears, where moving it by whole samples would splice the sound.
// At a step of exactly 1 and no phase the samples pass through unchanged. One per
// stream; reset it whenever the samples before a span were not the ones it last saw.
class Stretch
{
public:
    // Appends in[0...n) to `out` read `step` input samples apart: below 1 the span
    // comes out longer, above 1 shorter.
    void process(const float *in, std::size_t n, double step, std::vector<float> &out)
    {
        if (n == 0)
            return;
        if (step == 1.0 && m_position == 0.0) {
            out.insert(out.end(), in, in + n);
        } else {
            // Positions count from in[0]; -1 is the last sample of the previous call.
            double p = m_hasLast ? m_position : std::max(m_position, 0.0);
            while (p <= double(n - 1)) {
                const double base = std::floor(p);
                const qsizetype i = qsizetype(base);
                const float f = float(p - base);
                const float a = i < 0 ? m_last : in[i];
                const float b = std::size_t(i + 1) < n ? in[i + 1] : a;
                out.push_back(a + (b - a) * f);
                p += step;
            }
            m_position = p - double(n);
            if (std::fabs(m_position) < 1e-9)
                m_position = 0.0;
        }
        m_last = in[n - 1];
        m_hasLast = true;
    }

    // Resamples samples[from...] in place at `step` (clamped to 0.99...1.01).
    void apply(std::vector<float> &samples, qsizetype from, double step)
    {
        if (qsizetype(samples.size()) <= from)
            return;
        step = std::clamp(step, 0.99, 1.01);
        m_scratch.clear();
        process(samples.data() + from, samples.size() - std::size_t(from), step, m_scratch);
        samples.resize(std::size_t(from));
        samples.insert(samples.end(), m_scratch.begin(), m_scratch.end());
    }

    // Where the next output sample falls, in input samples from the next call's
    // first (above -1; 0 when nothing is carried over).
    double position() const { return m_position; }

    // Forgets the stream: the next call starts afresh, as after a jump.
    void reset()
    {
        m_position = 0.0;
        m_hasLast = false;
    }

private:
    double m_position = 0.0;
    float m_last = 0.0f;
    bool m_hasLast = false;
    std::vector<float> m_scratch;
};
