#include "platform/CaptureClock.h"

#include "platform/PulseConnection.h"

using std::chrono::nanoseconds;

std::optional<nanoseconds> CaptureClock::readIndexTime(pa_stream *stream, int rate, std::size_t frameBytes)
{
    const nanoseconds now = steadyNow();
    if (!m_requestedAt || now - *m_requestedAt >= requestInterval) {
        if (pa_operation *op = pa_stream_update_timing_info(stream, nullptr, nullptr))
            pa_operation_unref(op);
        m_requestedAt = now;
    }
    std::optional<nanoseconds> estimate;
    const pa_timing_info *timing = pa_stream_get_timing_info(stream);
    const qint64 stamp = timing ? qint64(timing->timestamp.tv_sec) * 1000000 + timing->timestamp.tv_usec : -1;
    if (timing && stamp != m_reportStamp) {
        estimate = reportedReadIndexTime(*timing, rate, frameBytes);
        if (estimate)
            m_reportStamp = stamp;
    }
    if (!estimate && !m_origin) {
        if (!m_firstReadAt)
            m_firstReadAt = now;
        if (now - *m_firstReadAt < firstReportWait)
            return std::nullopt;
        // No report in time: what waits to be read is at least that old.
        const std::size_t readable = pa_stream_readable_size(stream);
        nanoseconds guess = now;
        if (rate > 0 && frameBytes > 0 && readable != std::size_t(-1))
            guess = now - nanoseconds(qint64(readable / frameBytes) * 1000000000 / rate);
        return steady(guess, rate, true);
    }
    return steady(estimate, rate);
}

nanoseconds CaptureClock::steady(std::optional<nanoseconds> estimate, int rate, bool provisional)
{
    const nanoseconds counted{rate > 0 ? m_frames * 1000000000 / rate : 0};
    if (!estimate || (provisional && m_origin))
        return m_origin ? m_current + counted : steadyNow();
    const nanoseconds origin = *estimate - counted;
    if (m_origin && !m_provisional) {
        const nanoseconds floor = *m_origin + (*estimate - m_originSetAt) / riseDivisor;
        if (origin >= floor && origin - floor < jump) {
            m_current = floor;
            return floor + counted;
        }
    }
    m_origin = m_current = origin;
    m_originSetAt = *estimate;
    m_provisional = provisional;
    return *estimate;
}
