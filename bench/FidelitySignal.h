#pragma once

#include <cmath>
#include <cstdint>

// The stand-in call's sound in bench_fidelity: rising sweeps from 400 to 3000 Hz,
// end to end, each of a random length between 150 and 400 ms. It sounds all the
// time, so a silent stretch of a track is a hole; it correlates with itself only at
// the true lag (a sweep's peak is a fraction of a millisecond wide, and the random
// lengths leave no period), so two tracks' offset can be read from any half second.
namespace fidelitysignal {

constexpr int rate = 48000;
constexpr float amplitude = 0.4f;

class Generator
{
public:
    explicit Generator(unsigned seed) : m_state(seed * 2654435761u + 12345u) {}

    float next()
    {
        if (m_left == 0) {
            m_left = 150 * rate / 1000 + long(random() % (250 * rate / 1000));
            m_hz = low;
            m_step = (high - low) / double(m_left);
        }
        --m_left;
        m_phase += 2 * M_PI * m_hz / rate;
        if (m_phase > 2 * M_PI)
            m_phase -= 2 * M_PI;
        m_hz += m_step;
        return amplitude * float(std::sin(m_phase));
    }

private:
    static constexpr double low = 400, high = 3000;

    uint32_t random()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }

    uint32_t m_state;
    long m_left = 0;
    double m_phase = 0, m_hz = low, m_step = 0;
};

}
