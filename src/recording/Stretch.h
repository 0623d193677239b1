#pragma once

#include <cstddef>
#include <vector>

// Stretches or squeezes one stream of samples by a rate a fraction of a percent
// away from 1, by linear interpolation, carrying its position from call to call:
// a stream whose clock drifts against another is brought back by a pitch change
// nobody hears, where moving it by whole samples would splice the sound. One per
// stream; its calls must follow the stream's samples in order.
class Stretch
{
public:
    // Appends in[0...n) to `out` read `step` input samples apart: below 1 the span
    // comes out longer, above 1 shorter. At 1 with nothing stretched before, the
    // samples come out as they are.
    void process(const float *in, std::size_t n, double step, std::vector<float> &out)
    {
        if (n == 0)
            return;
        const double last = double(n - 1);
        double x = m_position;
        for (; x <= last; x += step) {
            if (x < 0) {
                // Between the previous call's last sample and this call's first.
                out.push_back(m_previous + (in[0] - m_previous) * float(x + 1));
                continue;
            }
            const std::size_t i = std::size_t(x);
            const float f = float(x - double(i));
            out.push_back(i + 1 < n ? in[i] + (in[i + 1] - in[i]) * f : in[i]);
        }
        m_position = x - double(n);
        m_previous = in[n - 1];
    }

    // Where the next output sample falls, in input samples from the next call's first
    // (−1 < position; 0 when nothing is carried over).
    double position() const { return m_position; }

    // Forgets the stream: the next call starts afresh, as after a jump.
    void reset()
    {
        m_position = 0;
        m_previous = 0;
    }

private:
    double m_position = 0;
    float m_previous = 0;
};
