#include "platform/CaptureClock.h"

#include "platform/PulseConnection.h"

using std::chrono::nanoseconds;

nanoseconds CaptureClock::readIndexTime(pa_stream *stream, int rate, std::size_t frameBytes)
{
    return steady(readIndexCaptureTime(stream, rate, frameBytes), rate);
}

nanoseconds CaptureClock::steady(nanoseconds estimate, int rate)
{
    if (rate <= 0)
        return estimate;
    const nanoseconds counted{m_frames * 1000000000 / rate};
    const nanoseconds origin = estimate - counted;
    if (m_origin) {
        const nanoseconds floor = *m_origin + (estimate - m_originSetAt) / riseDivisor;
        if (origin >= floor && origin - floor < jump)
            return floor + counted;
    }
    m_origin = origin;
    m_originSetAt = estimate;
    return estimate;
}
