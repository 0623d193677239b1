#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <optional>
#include <pulse/pulseaudio.h>

#include "platform/AudioSystemError.h"

// A private connection to the sound server on its own thread, for one capture:
// its stream callbacks run on that thread, so one capture's work never waits on
// another's. Created, connected and destroyed on the audio-control queue.
class PulseConnection
{
public:
    // threadName: at most 15 characters (a Linux thread name).
    explicit PulseConnection(const char *threadName);
    ~PulseConnection(); // never from the connection's own thread
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Gives a started loop's thread a signal stack for crash reports. The
    // caller holds the loop's lock.
    static void protectLoopThread(pa_threaded_mainloop *loop);

    // Blocks until the server accepts the connection or refuses it (at most ~5 s).
    std::optional<AudioSystemError> connect(const QString &operation);

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }
    int lastError() const { return m_context ? pa_context_errno(m_context) : PA_ERR_CONNECTIONREFUSED; }
    bool inLoopThread() const { return pa_threaded_mainloop_in_thread(m_loop); }

    // Holds the loop's lock (taken only when not already on the loop's thread).
    class Lock
    {
    public:
        explicit Lock(const PulseConnection &c) : m_loop(c.m_loop), m_taken(!c.inLoopThread())
        {
            if (m_taken)
                pa_threaded_mainloop_lock(m_loop);
        }
        ~Lock()
        {
            if (m_taken)
                pa_threaded_mainloop_unlock(m_loop);
        }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
        bool m_taken;
    };

    // With the lock held from another thread: waits until the operation completes.
    // The operation's callback must call pa_threaded_mainloop_signal(loop, 0).
    void await(pa_operation *op);

private:
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
};

// Flags of every capture stream. Their timing is asked for by CaptureClock, which
// reads the server's reports as they are (libpulse's interpolation fits a curve
// that strays by tens of milliseconds for seconds after a stream starts).
pa_stream_flags_t captureStreamFlags(bool movable);
// What a capture asks the server to deliver at once. Long enough that a capture
// thread held up on a busy machine loses nothing (the recording has seconds of
// slack) and wakes ten times a second, not more; short enough that a source still
// delivering at a stop comes well within AudioMixer::idleSource.
constexpr int captureFragmentMs = 100;
// When the sample at the stream's read index (the next pa_stream_peek) was captured,
// on the steady clock, by the server's last timing report: the moment of the report,
// less the source's latency (plus the sink's, for a monitor: its samples leave
// before they sound), less what was written after the read index. None without a
// report made while data flowed.
std::optional<std::chrono::nanoseconds> reportedReadIndexTime(const pa_timing_info &timing, int rate,
                                                              std::size_t frameBytes);
// The steady clock as AudioBufferView::captureTime counts it.
std::chrono::nanoseconds steadyNow();

// A property list marking a stream or a client as this app's own: every list of the
// audio layer leaves such streams out. Caller frees it with pa_proplist_free.
pa_proplist *makeOwnProplist(const char *mediaName);
