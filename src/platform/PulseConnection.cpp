#include "platform/PulseConnection.h"

#include "platform/AudioSystem.h"
#include "platform/CrashHandler.h"
#include "platform/RealtimePriority.h"

pa_proplist *makeOwnProplist(const char *mediaName)
{
    pa_proplist *p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, "Brevanto");
    pa_proplist_sets(p, PA_PROP_APPLICATION_ID, "digital.ozr.brevanto");
    pa_proplist_sets(p, AudioSystem::ownPropertyName(), "1");
    if (mediaName)
        pa_proplist_sets(p, PA_PROP_MEDIA_NAME, mediaName);
    return p;
}

pa_stream_flags_t captureStreamFlags(bool movable)
{
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
    if (!movable)
        flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
    return flags;
}

std::chrono::nanoseconds steadyNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

std::optional<std::chrono::nanoseconds> reportedReadIndexTime(const pa_timing_info &timing, int rate,
                                                              std::size_t frameBytes)
{
    using namespace std::chrono;
    if (timing.read_index_corrupt || timing.write_index_corrupt || timing.write_index <= 0 || rate <= 0
        || frameBytes == 0)
        return std::nullopt;
    // The report's moment is on the wall clock (the server's, on this machine).
    const nanoseconds wallToSteady = system_clock::now().time_since_epoch() - steadyNow();
    const nanoseconds reported =
        seconds(timing.timestamp.tv_sec) + microseconds(timing.timestamp.tv_usec) - wallToSteady;
    const nanoseconds writeIndexTime =
        reported - microseconds(qint64(timing.source_usec)) + microseconds(qint64(timing.sink_usec));
    const qint64 unread = (timing.write_index - timing.read_index) / qint64(frameBytes);
    return writeIndexTime - nanoseconds(unread * 1000000000 / rate);
}

PulseConnection::PulseConnection(const char *threadName)
{
    m_loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_loop, threadName);
}

PulseConnection::~PulseConnection()
{
    if (m_context) {
        pa_threaded_mainloop_lock(m_loop);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
        pa_threaded_mainloop_unlock(m_loop);
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

void PulseConnection::protectLoopThread(pa_threaded_mainloop *loop)
{
    pa_threaded_mainloop_once_unlocked(
        loop, [](pa_threaded_mainloop *, void *) { CrashHandler::protectThisThread(); }, nullptr);
}

std::optional<AudioSystemError> PulseConnection::connect(const QString &operation)
{
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return AudioSystemError{operation, -PA_ERR_INTERNAL};
    Lock lock(*this);
    protectLoopThread(m_loop);
    pa_proplist *props = makeOwnProplist(nullptr);
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Brevanto", props);
    pa_proplist_free(props);
    if (!m_context)
        return AudioSystemError{operation, -PA_ERR_INTERNAL};
    pa_context_set_state_callback(
        m_context,
        [](pa_context *, void *loop) {
            // Every callback of a capture runs on this thread: it must not starve on a busy machine.
            thread_local bool raised = false;
            if (!raised) {
                raised = true;
                raiseThreadPriority();
            }
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
        },
        m_loop);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return AudioSystemError{operation, -pa_context_errno(m_context)};

    // A server that accepts the socket but never answers must not hang the queue.
    bool timedOut = false;
    struct Timeout
    {
        pa_threaded_mainloop *loop;
        bool *flag;
    } timeout{m_loop, &timedOut};
    pa_time_event *timer = pa_context_rttime_new(
        m_context, pa_rtclock_now() + 5 * PA_USEC_PER_SEC,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *data) {
            auto *t = static_cast<Timeout *>(data);
            *t->flag = true;
            pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timeout);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || timedOut) {
            if (timer)
                pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
            return AudioSystemError{operation, timedOut ? -PA_ERR_TIMEOUT : -pa_context_errno(m_context)};
        }
        pa_threaded_mainloop_wait(m_loop);
    }
    if (timer)
        pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
    return std::nullopt;
}

void PulseConnection::await(pa_operation *op)
{
    if (!op)
        return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(m_loop);
    pa_operation_unref(op);
}
