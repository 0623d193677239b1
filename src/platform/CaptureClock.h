#pragma once

#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <optional>

struct pa_stream;

// The capture time of a stream's samples, steadied by counting them. The server
// reports now and then when the sample at its write index was captured; PipeWire's
// PulseAudio layer dates its report when it answers, not when its last samples came
// in, so a report runs late by up to a graph cycle. The stream's origin (the time of
// its first sample) is therefore the earliest one reported, and every sample is that
// plus its count. A report is asked for at each read, at most every requestInterval:
// asked just as a fragment arrives, it is answered right after the cycle that made
// it, and a new stream finds its origin within a fraction of a second (its first
// fragment waits, unread, for the first report). The origin may rise slowly, to
// follow a device whose clock runs slower than the system's, and at once when the
// reports jump far later (samples lost without a hole).
// One per stream, on the stream's thread.
class CaptureClock
{
public:
    // How fast the origin may rise without an earlier estimate: 200 ppm of the time passed.
    static constexpr int riseDivisor = 5000;
    // Estimates this far past the origin are a real jump, followed at once.
    static constexpr std::chrono::milliseconds jump{100};
    static constexpr std::chrono::milliseconds requestInterval{20};

    // How long a new stream's data may wait, unread, for the first report before it
    // is timed by a guess.
    static constexpr std::chrono::milliseconds firstReportWait{200};

    // Before reading: the capture time of the sample at the stream's read index, or
    // none while a new stream waits for its first report (leave its data queued: the
    // next read callback comes with the next fragment, after the report).
    std::optional<std::chrono::nanoseconds> readIndexTime(pa_stream *stream, int rate, std::size_t frameBytes);
    // The same from a given estimate (of the next sample's time), or none to count on.
    // A provisional estimate (made before any report) only serves until the first
    // real one, which replaces it whichever way it lies: a monitor's samples are
    // dated when they sound, after they could be read.
    std::chrono::nanoseconds steady(std::optional<std::chrono::nanoseconds> estimate, int rate,
                                    bool provisional = false);
    // After reading: frames read, holes included.
    void count(qint64 frames) { m_frames += frames; }

private:
    qint64 m_frames = 0;
    std::optional<std::chrono::nanoseconds> m_origin; // the earliest, as set
    std::chrono::nanoseconds m_originSetAt{0};
    std::chrono::nanoseconds m_current{0};            // the origin in use, risen since
    bool m_provisional = false;                       // the origin is not from a report
    std::optional<std::chrono::nanoseconds> m_requestedAt;
    std::optional<std::chrono::nanoseconds> m_firstReadAt;
    qint64 m_reportStamp = -1; // the report last taken (its moment, µs)
};
