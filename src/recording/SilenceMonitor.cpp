/*
 * Adds up the length of consecutive all-zero float buffers and compares it with the threshold; one
 * non-zero sample starts the count over. feed() and reset() change the state under the lock but
 * call back after releasing it, so the callback can call isSilent() or reset() without a deadlock.
 */
#include "recording/SilenceMonitor.h"

SilenceMonitor::SilenceMonitor(double threshold, std::function<void(bool)> onChange)
    : m_threshold(threshold), m_onChange(std::move(onChange))
{}

bool SilenceMonitor::allZero(const AudioBufferView &buffer)
{
    // Stops at the first sound; a NaN compares unequal to zero and counts as sound.
    const qsizetype n = buffer.samplesPerPlane();
    for (int p = 0; p < buffer.planeCount(); ++p) {
        const float *samples = buffer.floatPlane(p);
        for (qsizetype i = 0; i < n; ++i) {
            if (!(samples[i] == 0.0f))
                return false;
        }
    }
    return true;
}

void SilenceMonitor::feed(const AudioBufferView &buffer)
{
    if (buffer.format().sampleType != AudioFormat::SampleType::Float32)
        return;
    const bool silent = allZero(buffer);
    const double rate = buffer.format().sampleRate;
    bool changed = false;
    bool now = false;
    {
        std::lock_guard lock(m_lock);
        if (silent) {
            if (rate > 0)
                m_silentSeconds += double(buffer.frames()) / rate;
        } else {
            m_silentSeconds = 0;
        }
        // With a threshold of 2 s and buffers of 0.5 s, the fourth silent buffer reaches 2.0 and
        // flips the state; the fifth reports nothing, as the state stays the same.
        now = m_silentSeconds >= m_threshold;
        changed = now != m_isSilent;
        m_isSilent = now;
    }
    if (changed && m_onChange)
        m_onChange(now);
}

void SilenceMonitor::reset()
{
    bool wasSilent = false;
    {
        std::lock_guard lock(m_lock);
        wasSilent = m_isSilent;
        m_silentSeconds = 0;
        m_isSilent = false;
    }
    if (wasSilent && m_onChange)
        m_onChange(false);
}

bool SilenceMonitor::isSilent() const
{
    std::lock_guard lock(m_lock);
    return m_isSilent;
}
