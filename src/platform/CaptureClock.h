#pragma once

#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <optional>

struct pa_stream;

// The capture time of a stream's samples, steadied by counting them. The server
// estimates, at each read, when the sample at the read index was captured; PipeWire's
// PulseAudio layer reports a latency that wanders by tens of milliseconds while the
// samples come at the graph's exact rate. The estimates mostly run late (what the
// report leaves out is time already gone), so the stream's origin (the time of its
// first sample) is the earliest one seen, and every sample is that plus its count. The
// origin may rise slowly, to follow a device whose clock runs slower than the system's,
// and at once when the estimates jump far later (samples lost without a hole).
// One per stream, on the stream's thread.
class CaptureClock
{
public:
    // How fast the origin may rise without an earlier estimate: 200 ppm of the time passed.
    static constexpr int riseDivisor = 5000;
    // Estimates this far past the origin are a real jump, followed at once.
    static constexpr std::chrono::milliseconds jump{100};

    // Before reading: the capture time of the sample at the stream's read index.
    std::chrono::nanoseconds readIndexTime(pa_stream *stream, int rate, std::size_t frameBytes);
    // The same from a given estimate (the server's figure for the next sample).
    std::chrono::nanoseconds steady(std::chrono::nanoseconds estimate, int rate);
    // After reading: frames read, holes included.
    void count(qint64 frames) { m_frames += frames; }

private:
    qint64 m_frames = 0;
    std::optional<std::chrono::nanoseconds> m_origin;
    std::chrono::nanoseconds m_originSetAt{0};
};
