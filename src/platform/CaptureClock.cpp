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
    if (m_origin && !m_provisional && origin - m_current >= jump) {
        // Far later: samples lost without a hole, or only a report answered late by a
        // busy server. Followed once the reports agree for a while, never on one.
        if (!m_jumpSince) {
            m_jumpSince = *estimate;
            m_jumpOrigin = origin;
        }
        m_jumpOrigin = std::min(m_jumpOrigin, origin);
        if (*estimate - *m_jumpSince < jumpConfirmation)
            return m_current + counted;
        m_jumpSince.reset();
        m_origin = m_current = m_jumpOrigin;
        m_windowStart = *estimate;
        m_windowEarliest.reset();
        m_windowSecond.reset();
        return m_current + counted;
    }
    m_jumpSince.reset();
    // While a new stream settles its first reports are late by a cycle or so: the
    // earliest one is right, and taken at once.
    const bool settled = m_origin && !m_provisional && *estimate - m_originSetAt >= settling;
    if (settled || (m_origin && !m_provisional && origin >= m_current)) {
        // Then the times move only on a whole window of reports: back to its second
        // earliest (one report that came out early, as a busy PulseAudio's sometimes
        // does, moves nothing), or up towards it when the whole window lay later (a
        // device that runs slow), no faster than the bound.
        if (!m_windowEarliest || origin < *m_windowEarliest) {
            m_windowSecond = m_windowEarliest;
            m_windowEarliest = origin;
        } else if (!m_windowSecond || origin < *m_windowSecond) {
            m_windowSecond = origin;
        }
        const nanoseconds span = *estimate - m_windowStart;
        if (span >= window) {
            const nanoseconds target = m_windowSecond.value_or(*m_windowEarliest);
            m_current = target < m_current ? target : std::min(target, m_current + span / riseDivisor);
            m_windowStart = *estimate;
            m_windowEarliest.reset();
            m_windowSecond.reset();
        }
        return m_current + counted;
    }
    // The first estimate, or an earlier one while the stream settles.
    if (!m_origin || m_provisional)
        m_originSetAt = *estimate;
    m_origin = m_current = origin;
    m_windowStart = *estimate;
    m_windowEarliest.reset();
    m_windowSecond.reset();
    m_provisional = provisional;
    return *estimate;
}
