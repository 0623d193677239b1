#include "platform/CaptureClock.h"

#include "platform/PulseConnection.h"
#include "platform/PlatformLog.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

using std::chrono::nanoseconds;

std::optional<nanoseconds> CaptureClock::readIndexTime(pa_stream *stream, int rate, std::size_t frameBytes)
{
    const nanoseconds now = steadyNow();
    m_askedAtLastRead = false;
    if (!m_requestedAt || now - *m_requestedAt >= reportInterval() - requestSlack) {
        // Asked as a fragment arrives, never of data that waited for others to gather
        // (see PulseConnection): then the next fragment is read as it comes.
        if (PulseConnection::readingAsItArrives()) {
            if (pa_operation *op = pa_stream_update_timing_info(stream, nullptr, nullptr))
                pa_operation_unref(op);
            m_requestedAt = now;
            m_askedAtLastRead = true;
        } else {
            PulseConnection::readNextAsItArrives();
        }
    }
    const std::optional<nanoseconds> estimate = newReport(stream, rate, frameBytes);
    if (!estimate && !m_hasOrigin) {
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

// A report not taken yet, if the stream has one.
std::optional<nanoseconds> CaptureClock::newReport(pa_stream *stream, int rate, std::size_t frameBytes)
{
    std::optional<nanoseconds> estimate;
    const pa_timing_info *timing = pa_stream_get_timing_info(stream);
    const qint64 stamp = timing ? qint64(timing->timestamp.tv_sec) * 1000000 + timing->timestamp.tv_usec : -1;
    if (timing && stamp != m_reportStamp) {
        estimate = reportedReadIndexTime(*timing, rate, frameBytes);
        if (estimate)
            m_reportStamp = stamp;
    }
    return estimate;
}

void CaptureClock::settleTail(pa_stream *stream, int rate, std::size_t frameBytes)
{
    settleTail(newReport(stream, rate, frameBytes), rate);
}

void CaptureClock::settleTail(std::optional<nanoseconds> estimate, int rate)
{
    if (!m_hasOrigin || m_provisional)
        return;
    if (estimate)
        steady(estimate, rate);
    if (!m_jumpSince)
        return; // nothing pending, or followed just now
    // Late answers scatter over the server's cycle; the reports of samples really
    // lost (or gained) agree with each other. A few that do, and the most of them,
    // are as good a sign as the rule for small steps asks for, only with less time.
    const auto [to, agreeing] = stepTarget(tailReports);
    if (agreeing && std::chrono::abs(to - m_current) >= agreedStep && leapt(to))
        follow(to, m_lastReportAt, rate);
}

std::chrono::milliseconds CaptureClock::reportInterval() const
{
    const bool settling = !m_hasOrigin || m_provisional || m_lastReportAt - m_firstReportAt < CaptureClock::settling;
    return settling || m_jumpSince ? requestInterval : m_settledInterval;
}

nanoseconds CaptureClock::steady(std::optional<nanoseconds> estimate, int rate, bool provisional)
{
    const nanoseconds counted{rate > 0 ? m_frames * 1000000000 / rate : 0};
    if (estimate && !provisional) {
        const bool taken = takeHeldBack(*estimate, counted);
        *estimate -= m_heldBack;
        m_lastReportAt = *estimate;
        if (!taken)
            return m_current + counted;
    }
    if (!estimate || (provisional && m_hasOrigin))
        return m_hasOrigin ? m_current + counted : steadyNow();
    const nanoseconds origin = *estimate - counted;
    if (!m_hasOrigin || m_provisional) {
        // The first report (or a guess until then).
        m_hasOrigin = true;
        m_provisional = provisional;
        m_current = origin;
        m_toldOrigin = origin;
        m_lastPromptOrigin = origin;
        m_previousWindowLater = false;
        m_firstReportAt = *estimate;
        m_jumpSince.reset();
        startWindow(*estimate);
        return *estimate;
    }
    const bool settlingNow = *estimate - m_firstReportAt < settling;
    if (settlingNow && origin - m_current < jump) {
        // While a new stream settles its first reports are late by a cycle or so: the
        // earliest one is right, and taken at once. What was handed out at the late
        // times moves with them.
        m_current = std::min(m_current, origin);
        if (m_toldOrigin - m_current >= settlingStep) {
            qCDebug(lcAudio) << "capture times settle" << double((m_toldOrigin - m_current).count()) / 1e6
                             << "ms earlier";
            m_toldOrigin = m_current;
            m_stepStart = m_current;
        }
        m_lastPromptOrigin = origin;
        m_jumpSince.reset();
        startWindow(*estimate);
        return m_current + counted;
    }
    const nanoseconds off = origin - m_current;
    if (off >= jump || off <= -jump) {
        // Far off, one way or the other: followed once the reports have kept there
        // (and on the same side) for jumpConfirmation.
        const bool later = off > nanoseconds(0);
        if (!m_jumpSince || m_jumpLater != later) {
            m_jumpSince = *estimate;
            m_jumpLater = later;
            m_jumpOrigin = m_jumpSecond = origin;
            m_jumpCount = 0;
            m_jumpFrames = m_frames;
            m_jumpOrigins.clear();
        }
        if (origin < m_jumpOrigin) {
            m_jumpSecond = m_jumpOrigin;
            m_jumpOrigin = origin;
        } else if (origin < m_jumpSecond || m_jumpCount == 0) {
            m_jumpSecond = origin;
        }
        ++m_jumpCount;
        if (m_jumpOrigins.size() < std::size_t(maxStepReports))
            m_jumpOrigins.push_back(origin);
        const auto [to, agreeing] = stepTarget(jumpReports);
        const bool small = to - m_current < bigJump && to - m_current > -bigJump;
        const bool sure = !small || (agreeing && std::chrono::abs(to - m_current) >= agreedStep);
        // While the stream settles its reports scatter most: only a step they agree on
        // is followed then, and one they do not waits for the rule of a settled stream.
        const bool decided = sure || !settlingNow;
        ++m_windowReports;
        // Samples lost or gained move the reports at once. PulseAudio's reports of a
        // monitor creep later for a few seconds after an uncork and fall back, and may
        // cross `jump` on the way: a move that began by creeping from where the last
        // report in agreement lay is followed only once it has lasted a whole window.
        if (decided && *estimate - *m_jumpSince >= jumpConfirmation
            && m_jumpCount >= (sure ? jumpReports : m_smallStepReports)
            && (leapt(to) || *estimate - *m_jumpSince >= window)) {
            follow(to, *estimate, rate);
        }
        return m_current + counted;
    }
    m_jumpSince.reset();
    m_lastPromptOrigin = origin;
    ++m_windowReports;
    ++m_windowPrompt;
    if (!m_windowEarliest || origin < *m_windowEarliest) {
        m_windowSecond = m_windowEarliest;
        m_windowEarliest = origin;
    } else if (!m_windowSecond || origin < *m_windowSecond) {
        m_windowSecond = origin;
    }
    const nanoseconds span = *estimate - m_windowStart;
    if (span >= window) {
        // Up only when the window before lay clearly later too (by a quarter of what
        // the origin may rise in a window): reports that creep later for a few seconds
        // and fall back (PulseAudio's of a monitor after an uncork) move nothing.
        const nanoseconds target = m_windowSecond.value_or(*m_windowEarliest);
        const bool later = target - m_current > span / riseDivisor / 4;
        if (target <= m_current)
            m_current = target;
        else if (m_previousWindowLater)
            m_current = std::min(target, m_current + span / riseDivisor);
        m_previousWindowLater = later;
        // The share of prompt reports p makes n late ones in a row as likely as (1-p)^n.
        const double late = 1.0 - double(m_windowPrompt) / double(m_windowReports);
        m_smallStepReports = late <= 0.0 ? jumpReports
                                         : int(std::clamp(std::ceil(std::log(falseStepOdds) / std::log(late)),
                                                          double(jumpReports), double(maxStepReports)));
        startWindow(*estimate);
    }
    return m_current + counted;
}

std::pair<nanoseconds, bool> CaptureClock::stepTarget(int fewest) const
{
    // Late reports never come early: samples lost lie at the earliest of them.
    // Samples gained (the server handed over more than time passed) are taken
    // at the second earliest, so one report that came out early moves nothing.
    nanoseconds to = m_jumpLater ? m_jumpOrigin : m_jumpSecond;
    const auto agreeingWith = [this](nanoseconds at) {
        return int(std::count_if(m_jumpOrigins.begin(), m_jumpOrigins.end(),
                                 [at](nanoseconds o) { return o - at <= stepAgreement && at - o <= stepAgreement; }));
    };
    const auto agreed = [this, fewest](int agreeing) { return agreeing >= fewest && 2 * agreeing > m_jumpCount; };
    bool agreeing = agreed(agreeingWith(to));
    if (m_jumpLater && !agreeing) {
        // A loss that happens over two cycles (a graph changing its cycle) is
        // reported in part first: the step is where most of the run agrees.
        std::vector<nanoseconds> origins = m_jumpOrigins;
        std::sort(origins.begin(), origins.end());
        const auto found =
            std::find_if(origins.begin(), origins.end(), [&](nanoseconds o) { return agreed(agreeingWith(o)); });
        if (found != origins.end()) {
            // Its earliest report, as for any loss: the others may be late.
            to = *std::lower_bound(origins.begin(), origins.end(), *found - stepAgreement);
            agreeing = true;
        }
    }
    return {to, agreeing};
}

// A move that leapt from where the last report in agreement lay, rather than crept there.
bool CaptureClock::leapt(nanoseconds to) const
{
    return std::chrono::abs(to - m_lastPromptOrigin) >= creep;
}

void CaptureClock::follow(nanoseconds to, nanoseconds estimate, int rate)
{
    qCDebug(lcAudio) << "capture times follow the reports" << double((to - m_current).count()) / 1e6
                     << "ms, confirmed after" << (estimate - *m_jumpSince).count() / 1000000 << "ms";
    m_current = to;
    m_toldOrigin = to;
    m_lastPromptOrigin = to;
    m_previousWindowLater = false;
    m_stepStart = to + nanoseconds(rate > 0 ? m_jumpFrames * 1000000000 / rate : 0);
    m_jumpSince.reset();
    startWindow(estimate);
}

void CaptureClock::setHeldBack(nanoseconds held)
{
    if (m_heldBackTold) {
        // The queue grew or shrank under the stream: taken off the reports from the
        // first one that moved with it (see takeHeldBack).
        m_heldBackPending = held;
        if (std::chrono::abs(held - m_heldBack) <= heldBackNoise) {
            // Too little to see in the reports: taken as it is. A report that moved
            // further since moved on its own.
            m_heldBack = held;
            m_heldBackPending.reset();
            m_heldBackUnchanged = true;
        }
        return;
    }
    m_heldBackTold = true;
    const nanoseconds change = held - m_heldBack;
    m_heldBack = held;
    if (change == nanoseconds(0) || !m_hasOrigin)
        return;
    // The first length told was there from the start: everything measured against
    // earlier reports moves with them.
    m_current -= change;
    m_toldOrigin -= change;
    if (m_windowEarliest)
        *m_windowEarliest -= change;
    if (m_windowSecond)
        *m_windowSecond -= change;
    m_jumpOrigin -= change;
    m_jumpSecond -= change;
    m_lastPromptOrigin -= change;
    m_heldBackOrigin -= change;
}

bool CaptureClock::takeHeldBack(nanoseconds estimate, nanoseconds counted)
{
    if (m_heldBackTold && m_hasOrigin && !m_provisional) {
        // The reports leave the queue out, so a queue that grew or shrank moves them
        // by as much from where the last report taken lay. A length no report shows
        // describes no moment of theirs, and a report that moved while the queue's
        // length since is not known yet may have moved with it: either is in doubt
        // until a length and a report agree, the queue is told unchanged, or the
        // report lies at the times in use. Taken less a length it does not leave
        // out, it would move the times by what the queue filled or drained.
        const nanoseconds origin = estimate - m_heldBack - counted;
        const auto near = [](nanoseconds a, nanoseconds b) { return std::chrono::abs(a - b) <= heldBackAgreement; };
        if (m_heldBackPending) {
            const nanoseconds shown = origin - (*m_heldBackPending - m_heldBack);
            if (!near(shown, m_heldBackOrigin) && !near(shown, m_current))
                return false;
        } else if (!m_heldBackUnchanged && !near(origin, m_heldBackOrigin) && !near(origin, m_current)) {
            return false;
        }
    }
    if (m_heldBackPending)
        m_heldBack = *std::exchange(m_heldBackPending, std::nullopt);
    m_heldBackUnchanged = false;
    m_heldBackOrigin = estimate - m_heldBack - counted;
    return true;
}

void CaptureClock::startWindow(nanoseconds at)
{
    m_windowStart = at;
    m_windowReports = 0;
    m_windowPrompt = 0;
    m_windowEarliest.reset();
    m_windowSecond.reset();
}
