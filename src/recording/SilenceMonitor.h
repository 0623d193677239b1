#pragma once

#include <functional>
#include <mutex>

#include "recording/AudioBufferView.h"

// Notices when a capture stream delivers nothing but exact zeros: sound that
// never reached the app (a closed laptop lid, a tap the system keeps silent).
// Quiet rooms are not silence; only samples equal to zero count. Time is the
// audio's own (frames ÷ rate of each buffer), so a stream that stops
// delivering counts nothing.
class SilenceMonitor
{
public:
    // threshold: seconds of unbroken silence after which the stream is silent.
    // onChange: told each flip, on the thread of the feed() or reset() that
    // caused it, after the monitor's lock is released.
    SilenceMonitor(double threshold, std::function<void(bool silent)> onChange);

    // Every buffer of the stream, on its capture thread. Buffers that are not
    // float are ignored; a buffer without frames counts as silent but adds no time.
    void feed(const AudioBufferView &buffer);
    // Clears the count; reports "not silent" when the stream was silent.
    void reset();

    bool isSilent() const;

private:
    static bool allZero(const AudioBufferView &buffer);

    const double m_threshold;
    const std::function<void(bool)> m_onChange;
    mutable std::mutex m_lock;
    double m_silentSeconds = 0;
    bool m_isSilent = false;
};
