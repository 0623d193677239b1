#include "platform/PulseConnection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <system_error>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The loop's thread and its lock. The lock is recursive and passes on its
// holder's priority, as pa_threaded_mainloop's is: the thread runs at a raised
// priority and must not wait behind an ordinary thread holding the lock.
struct PulseConnection::Loop
{
    explicit Loop(const char *threadName, std::chrono::milliseconds gatherTime)
        : name(threadName), gatherMs(int(gatherTime.count()))
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        pthread_cond_init(&cond, nullptr);
        kick = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        mainloop = pa_mainloop_new();
        pa_mainloop_set_poll_func(mainloop, &Loop::pollFunction, this);
    }
    ~Loop()
    {
        stop();
        pa_mainloop_free(mainloop);
        if (kick >= 0)
            close(kick);
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

    void lock() { pthread_mutex_lock(&mutex); }
    void unlock() { pthread_mutex_unlock(&mutex); }

    bool start()
    {
        if (kick < 0 || !mainloop)
            return false;
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

    void stop()
    {
        if (!thread.joinable())
            return;
        lock();
        pa_mainloop_quit(mainloop, 0);
        unlock();
        wake();
        thread.join();
    }

    // Ends a wait for packets to gather: another thread has work for the loop.
    void wake() const
    {
        const uint64_t one = 1;
        // A full counter (it never is) still wakes the loop.
        [[maybe_unused]] const ssize_t written = write(kick, &one, sizeof one);
    }

    void run()
    {
        currentLoop() = this;
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        CrashHandler::protectThisThread();
        lock();
        int result = 0;
        pa_mainloop_run(mainloop, &result);
        unlock();
    }

    // Called by the loop with the lock held; polls without it.
    static int pollFunction(struct pollfd *fds, unsigned long count, int timeoutMs, void *data)
    {
        auto *self = static_cast<Loop *>(data);
        // A thread waiting for an answer wants it now. So does the loop itself: an
        // answer it awaits (every request keeps a timer until its answer comes) may
        // lead to the next request, and a chain of them (a stream found, opened,
        // started) must not wait a gathering time at each step.
        const bool gathering = self->gather.load(std::memory_order_relaxed) && self->waiters == 0 && timeoutMs < 0;
        const bool promptly = self->readNextPromptly;
        self->unlock();
        int result = 0;
        bool fresh = !gathering;
        if (!gathering) {
            result = ::poll(fds, count, timeoutMs);
        } else if (promptly) {
            // What is there already waited; only what comes after it is fresh.
            result = ::poll(fds, count, 0);
            if (result == 0) {
                result = ::poll(fds, count, timeoutMs);
                fresh = true;
            }
        } else {
            result = self->gatheringPoll(fds, count);
        }
        const int error = errno;
        self->lock();
        self->freshRead = fresh;
        if (fresh)
            self->readNextPromptly = false;
        errno = error;
        return result;
    }

    // With nothing due but packets: handles at once what is ready; once everything
    // is read, lets the next packets gather for gatherMs (or until another thread's
    // request) without looking at the server's socket, then polls as usual.
    int gatheringPoll(struct pollfd *fds, unsigned long count) const
    {
        const int ready = ::poll(fds, count, 0);
        if (ready != 0)
            return ready;
        pollfd woken{kick, POLLIN, 0};
        if (::poll(&woken, 1, gatherMs) > 0) {
            uint64_t n = 0;
            [[maybe_unused]] const ssize_t got = read(kick, &n, sizeof n);
        }
        return ::poll(fds, count, -1);
    }

    pa_mainloop *mainloop = nullptr;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int kick = -1; // an eventfd: another thread has work for the loop
    std::thread thread;
    const std::string name;
    const int gatherMs;
    std::atomic<bool> gather{false};
    std::atomic<bool> pulseAudio{false};
    int waiters = 0; // threads in wait(), under the lock
    // On the loop's thread: what the last poll brought came in as it was read, and
    // the next poll waits for fresh data instead of letting it gather.
    bool freshRead = true;
    bool readNextPromptly = false;
};

struct PulseConnection::Gathering
{
    static inline std::mutex mutex;
    static inline std::vector<const Loop *> loops;
};

struct PulseConnection::Spares
{
    static inline std::mutex mutex;
    // Never destroyed: their threads may still run when the process exits.
    static inline auto *connections = new std::vector<std::unique_ptr<PulseConnection>>;
};

PulseConnection::PulseConnection(const char *threadName, std::chrono::milliseconds gatherTime)
    : m_loop(std::make_unique<Loop>(threadName, gatherTime))
{}

PulseConnection::~PulseConnection()
{
    {
        const std::lock_guard guard(Gathering::mutex);
        std::erase(Gathering::loops, m_loop.get());
    }
    if (m_context) {
        Lock lock(*this);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_loop.reset();
}

void PulseConnection::protectLoopThread(pa_threaded_mainloop *loop)
{
    pa_threaded_mainloop_once_unlocked(
        loop, [](pa_threaded_mainloop *, void *) { CrashHandler::protectThisThread(); }, nullptr);
}

bool PulseConnection::inLoopThread() const
{
    return m_loop->thread.get_id() == std::this_thread::get_id();
}

bool PulseConnection::gathers() const
{
    return m_loop->gather.load();
}

bool PulseConnection::onPulseAudio() const
{
    return m_loop->pulseAudio.load();
}

PulseConnection::Lock::Lock(const PulseConnection &c) : m_connection(c), m_taken(!c.inLoopThread())
{
    if (m_taken)
        c.m_loop->lock();
}

PulseConnection::Lock::~Lock()
{
    if (!m_taken)
        return;
    m_connection.m_loop->unlock();
    // What this thread asked of the server goes out now, not after the packets gathered.
    m_connection.m_loop->wake();
}

void PulseConnection::signal() const
{
    pthread_cond_broadcast(&m_loop->cond);
}

void PulseConnection::wait() const
{
    Loop &loop = *m_loop;
    ++loop.waiters;
    loop.wake();
    pthread_cond_wait(&loop.cond, &loop.mutex);
    --loop.waiters;
}

std::optional<AudioSystemError> PulseConnection::connect(const QString &operation)
{
    if (!m_loop->start())
        return AudioSystemError{operation, -PA_ERR_INTERNAL};
    Lock lock(*this);
    pa_proplist *props = makeOwnProplist(nullptr);
    m_context = pa_context_new_with_proplist(pa_mainloop_get_api(m_loop->mainloop), "Brevanto", props);
    pa_proplist_free(props);
    if (!m_context)
        return AudioSystemError{operation, -PA_ERR_INTERNAL};
    pa_context_set_state_callback(
        m_context,
        [](pa_context *, void *data) {
            // Every callback of a capture runs on this thread: it must not starve on a busy machine.
            thread_local bool raised = false;
            if (!raised) {
                raised = true;
                raiseThreadPriority();
            }
            static_cast<const PulseConnection *>(data)->signal();
        },
        this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return AudioSystemError{operation, -pa_context_errno(m_context)};

    // A server that accepts the socket but never answers must not hang the queue.
    bool timedOut = false;
    struct Timeout
    {
        const PulseConnection *connection;
        bool *flag;
    } timeout{this, &timedOut};
    pa_time_event *timer = pa_context_rttime_new(
        m_context, pa_rtclock_now() + 5 * PA_USEC_PER_SEC,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *data) {
            auto *t = static_cast<Timeout *>(data);
            *t->flag = true;
            t->connection->signal();
        },
        &timeout);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state) || timedOut) {
            if (timer)
                pa_mainloop_get_api(m_loop->mainloop)->time_free(timer);
            return AudioSystemError{operation, timedOut ? -PA_ERR_TIMEOUT : -pa_context_errno(m_context)};
        }
        wait();
    }
    if (timer)
        pa_mainloop_get_api(m_loop->mainloop)->time_free(timer);

    // Only PulseAudio itself dates its timing reports by the samples they describe.
    struct Server
    {
        const PulseConnection *connection;
        QByteArray name;
    } server{this, {}};
    await(pa_context_get_server_info(
        m_context,
        [](pa_context *, const pa_server_info *i, void *data) {
            auto *s = static_cast<Server *>(data);
            if (i && i->server_name)
                s->name = i->server_name;
            s->connection->signal();
        },
        &server));
    m_loop->pulseAudio = server.name == "pulseaudio";
    m_loop->gather = m_loop->gatherMs > 0 && m_loop->pulseAudio;
    if (m_loop->gather) {
        const std::lock_guard guard(Gathering::mutex);
        Gathering::loops.push_back(m_loop.get());
    }
    return std::nullopt;
}

bool PulseConnection::connected() const
{
    Lock lock(*this);
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

PulseConnection::Opened PulseConnection::open(const char *threadName, const QString &operation)
{
    for (;;) {
        std::unique_ptr<PulseConnection> spare;
        {
            const std::lock_guard guard(Spares::mutex);
            if (Spares::connections->empty())
                break;
            spare = std::move(Spares::connections->back());
            Spares::connections->pop_back();
        }
        // One that lost its server (a restart) is dropped here.
        if (spare->connected()) {
            pthread_setname_np(spare->m_loop->thread.native_handle(), std::string(threadName).substr(0, 15).c_str());
            return {std::move(spare), std::nullopt};
        }
    }
    auto connection = std::make_unique<PulseConnection>(threadName);
    if (auto error = connection->connect(operation))
        return {nullptr, error};
    return {std::move(connection), std::nullopt};
}

void PulseConnection::prepareSpares()
{
    std::vector<std::unique_ptr<PulseConnection>> kept;
    {
        const std::lock_guard guard(Spares::mutex);
        kept.swap(*Spares::connections);
    }
    // Those that lost their server are replaced (and torn down outside the list's lock).
    std::erase_if(kept, [](const std::unique_ptr<PulseConnection> &c) { return !c->connected(); });
    while (kept.size() < std::size_t(spareCount)) {
        auto connection = std::make_unique<PulseConnection>("brevanto-pulse");
        if (connection->connect(QStringLiteral("Connecting to the sound server")))
            break; // no server now: the captures connect when they start
        kept.push_back(std::move(connection));
    }
    const std::lock_guard guard(Spares::mutex);
    for (auto &c : kept)
        Spares::connections->push_back(std::move(c));
}

void PulseConnection::wakeGathering()
{
    const std::lock_guard guard(Gathering::mutex);
    for (const Loop *loop : Gathering::loops)
        loop->wake();
}

PulseConnection::Loop *&PulseConnection::currentLoop()
{
    thread_local Loop *loop = nullptr;
    return loop;
}

bool PulseConnection::readingAsItArrives()
{
    const Loop *loop = currentLoop();
    return !loop || loop->freshRead;
}

void PulseConnection::readNextAsItArrives()
{
    if (Loop *loop = currentLoop())
        loop->readNextPromptly = true;
}

bool PulseConnection::awaitTimingReport(pa_stream *stream) const
{
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY)
        return false;
    await(pa_stream_update_timing_info(
        stream, [](pa_stream *, int, void *data) { static_cast<const PulseConnection *>(data)->signal(); },
        const_cast<PulseConnection *>(this)));
    return pa_stream_get_state(stream) == PA_STREAM_READY;
}

void PulseConnection::await(pa_operation *op) const
{
    if (!op)
        return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        wait();
    pa_operation_unref(op);
}
