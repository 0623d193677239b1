#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <pulse/pulseaudio.h>

#include "platform/AudioSystemError.h"

// A private connection to the sound server on its own thread, for one capture:
// its stream callbacks run on that thread, so one capture's work never waits on
// another's. Created, connected and destroyed on the audio-control queue.
//
// The thread runs a plain pa_mainloop under a lock, with the contract of
// pa_threaded_mainloop (Lock, signal, wait). PulseAudio sends a record stream a
// packet per ~10 ms of audio whatever fragment size the client asks for (the
// source wakes as often as its lowest-latency client wants), and waking for each
// packet costs more than the audio work. On PulseAudio the thread therefore lets
// packets gather for gatherTime once it has read everything, and reads them in one
// go. The server's timing reports travel in order with the data, so a report read
// late still describes the samples it was asked about; it is asked for as a fragment
// arrives all the same (readingAsItArrives). Another thread that takes the lock cuts
// the wait short (its requests go out at once), and while an answer is awaited (by
// that thread or by the loop's own callbacks) the thread does not gather at all. PipeWire's reports are dated when it answers and
// are asked for as a fragment arrives (see CaptureClock), so there the thread wakes
// for each packet, as the threaded loop did.
class PulseConnection
{
public:
    // How long packets gather on PulseAudio: a capture thread wakes ~25 times a
    // second, far inside the record stream's buffer (seconds), and a stop waits
    // for its last samples little longer.
    static constexpr std::chrono::milliseconds defaultGatherTime{40};

    // threadName: at most 15 characters (a Linux thread name).
    explicit PulseConnection(const char *threadName, std::chrono::milliseconds gatherTime = defaultGatherTime);
    ~PulseConnection(); // never from the connection's own thread
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Gives a started threaded loop's thread a signal stack for crash reports. The
    // caller holds the loop's lock.
    static void protectLoopThread(pa_threaded_mainloop *loop);

    // Blocks until the server accepts the connection or refuses it (at most ~5 s).
    std::optional<AudioSystemError> connect(const QString &operation);

    // A connected connection for a capture, or why there is none: a spare one that
    // prepareSpares() made ahead while it is still connected, else a new one (which
    // blocks as connect() does). Connecting takes some tens of milliseconds, on
    // PipeWire up to 60 (its PulseAudio layer learns the whole graph for each new
    // client): a capture started at Record that connects first misses that much of
    // the meeting.
    struct Opened
    {
        std::unique_ptr<PulseConnection> connection;
        std::optional<AudioSystemError> error;
    };
    static Opened open(const char *threadName, const QString &operation);
    // Connects spares up to spareCount for the next open() calls (a take's call tap),
    // in place of those taken or lost with the server. Blocks while it connects: run
    // it on the audio-control queue behind the captures it serves, never ahead of
    // them. A spare costs no wake-ups: the server sends a connection with no stream
    // and no subscription nothing, and its thread sleeps in poll().
    static void prepareSpares();
    static constexpr int spareCount = 1;

    pa_context *context() const { return m_context; }
    int lastError() const { return m_context ? pa_context_errno(m_context) : PA_ERR_CONNECTIONREFUSED; }
    bool inLoopThread() const;
    // Whether the thread lets packets gather (connected to PulseAudio itself).
    bool gathers() const;
    // Whether the server is PulseAudio itself (not PipeWire's PulseAudio layer).
    bool onPulseAudio() const;
    // From any thread: ends the wait of every connection whose packets gather now. A
    // change the server tells a connection of (a stream it captures moved or was
    // ended, an output suspended) comes among those packets, and the capture's
    // answer to it (opening it again elsewhere) must not wait out a batch: what the
    // call plays meanwhile is lost. Another connection that heard of the change
    // (one that does not gather) calls this.
    static void wakeGathering();

    // Holds the loop's lock (taken only when not already on the loop's thread).
    class Lock
    {
    public:
        explicit Lock(const PulseConnection &c);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        const PulseConnection &m_connection;
        bool m_taken;
    };

    // On the loop's thread: wakes every thread blocked in wait().
    void signal() const;
    // With the lock held from another thread: releases it until the loop's thread
    // calls signal() (or spuriously), then takes it again. Callers wait in a loop on
    // the state they wait for.
    void wait() const;
    // With the lock held from another thread: waits until the operation completes.
    // The operation's callback must call signal().
    void await(pa_operation *op) const;
    // With the lock held from another thread: asks for a fresh timing report of a
    // running stream and waits for it. Whether the stream still runs then.
    bool awaitTimingReport(pa_stream *stream) const;

    // On a connection's thread: whether the data being read came in just now, not
    // after waiting for others to gather (always, off a gathering connection's
    // thread). A timing report asked for then describes the data the way one asked
    // without gathering would: PulseAudio's estimate of a source's latency can hang on
    // when in the source's cycle it is asked (a remapped monitor's does, by up to a
    // block), and the sound server's cycle is what sends a fragment.
    static bool readingAsItArrives();
    // On a connection's thread: the next data is read as it comes, not gathered.
    static void readNextAsItArrives();

private:
    struct Loop;
    static Loop *&currentLoop(); // of the connection whose thread this is
    struct Gathering;            // the loops that gather, for wakeGathering()
    struct Spares;               // the connections made ahead
    bool connected() const;
    std::unique_ptr<Loop> m_loop;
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
