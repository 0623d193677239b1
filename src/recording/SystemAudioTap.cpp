#include "recording/SystemAudioTap.h"

#include "platform/CaptureClock.h"

#include <QHash>
#include <QLoggingCategory>
#include <algorithm>
#include <pulse/pulseaudio.h>

#include "platform/AudioControlQueue.h"
#include "platform/AudioSystem.h"
#include "platform/PulseConnection.h"
#include "recording/RecordingLog.h"

namespace {

// With several streams, one that stalls (paused, or just late) is waited for at most
// this long before the others go out without it.
constexpr std::size_t maxLagFrames = SystemAudioTap::sampleRate / 10;

QString prop(const pa_proplist *p, const char *key)
{
    const char *v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

int streamProcessId(const pa_proplist *p)
{
    return prop(p, PA_PROP_APPLICATION_PROCESS_ID).toInt();
}
}

struct SystemAudioTap::Capture
{
    SystemAudioTap *tap = nullptr;
    pa_stream *stream = nullptr;
    uint32_t sink = PA_INVALID_INDEX;
    int channels = 1;
    std::vector<float> fifo; // mono, waiting to be mixed
    std::chrono::nanoseconds headTime{0}; // capture time of fifo[0]
    CaptureClock clock;
};

struct SystemAudioTap::Scan
{
    struct SinkInfo { QString monitor; int channels; };
    std::map<uint32_t, SinkInfo> sinks;
    std::map<uint32_t, uint32_t> wanted; // sink input -> sink
    int outstanding = 2;
    QHash<int, QString> paths;
};

SystemAudioTap::SystemAudioTap(Target target, OnBuffer onBuffer)
    : m_target(target)
    , m_onBuffer(std::move(onBuffer))
{
}

SystemAudioTap::~SystemAudioTap()
{
    stop();
}

QCoro::Task<SystemAudioTap::Started> SystemAudioTap::start(Target target, OnBuffer onBuffer)
{
    // Named first: a lambda built inside the co_await expression is destroyed twice by g++ 12.
    auto work = AudioControlQueue::run([target, onBuffer = std::move(onBuffer)]() mutable {
        return make(target, std::move(onBuffer));
    });
    co_return co_await std::move(work);
}

SystemAudioTap::Started SystemAudioTap::make(Target target, OnBuffer onBuffer)
{
    std::shared_ptr<SystemAudioTap> tap(new SystemAudioTap(target, std::move(onBuffer)));
    tap->m_connection = std::make_unique<PulseConnection>("brevanto-tap");
    if (auto error = tap->m_connection->connect(QStringLiteral("Creating the system audio tap")))
        return {nullptr, error};

    PulseConnection &c = *tap->m_connection;
    if (!target.app) {
        if (auto error = tap->openEverything()) {
            tap->stop();
            return {nullptr, error};
        }
        return {tap, std::nullopt};
    }

    PulseConnection::Lock lock(c);
    pa_context_set_subscribe_callback(
        c.context(),
        [](pa_context *, pa_subscription_event_type_t, uint32_t, void *data) {
            static_cast<SystemAudioTap *>(data)->rescan();
        },
        tap.get());
    if (pa_operation *o = pa_context_subscribe(
            c.context(), pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK),
            nullptr, nullptr))
        pa_operation_unref(o);
    // Start with the streams playing now; an application not playing yet gets a tap
    // over nothing that fills in when it starts.
    tap->rescan();
    // A server that goes away cancels the reads without answering them; its state
    // change wakes this wait, which must then give up instead of waiting for ever
    // and holding up every later start and stop on the audio-control queue.
    while (tap->m_scan && PA_CONTEXT_IS_GOOD(pa_context_get_state(c.context())))
        pa_threaded_mainloop_wait(c.loop());
    if (tap->m_scan)
        return {nullptr, AudioSystemError{QStringLiteral("Creating the system audio tap"), -c.lastError()}};
    return {tap, std::nullopt};
}

std::optional<AudioSystemError> SystemAudioTap::openEverything()
{
    PulseConnection &c = *m_connection;
    PulseConnection::Lock lock(c);
    struct Query
    {
        pa_threaded_mainloop *loop;
        QByteArray defaultSink;
        QString monitor;
        int channels = 0;
        uint32_t index = PA_INVALID_INDEX;
    } q;
    q.loop = c.loop();
    c.await(pa_context_get_server_info(
        c.context(),
        [](pa_context *, const pa_server_info *i, void *data) {
            auto *q = static_cast<Query *>(data);
            if (i && i->default_sink_name)
                q->defaultSink = i->default_sink_name;
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &q));
    if (!q.defaultSink.isEmpty()) {
        c.await(pa_context_get_sink_info_by_name(
            c.context(), q.defaultSink.constData(),
            [](pa_context *, const pa_sink_info *i, int eol, void *data) {
                auto *q = static_cast<Query *>(data);
                if (eol == 0 && i) {
                    q->monitor = QString::fromUtf8(i->monitor_source_name);
                    q->channels = i->sample_spec.channels;
                    q->index = i->index;
                }
                if (eol != 0)
                    pa_threaded_mainloop_signal(q->loop, 0);
            },
            &q));
    }
    if (q.monitor.isEmpty())
        return AudioSystemError{QStringLiteral("Finding the output device"), -1};
    if (!openCapture(PA_INVALID_INDEX, q.index, q.monitor, q.channels))
        return AudioSystemError{QStringLiteral("Starting the system audio capture"), -pa_context_errno(c.context())};
    return std::nullopt;
}

void SystemAudioTap::stop()
{
    if (!m_connection)
        return;
    {
        PulseConnection::Lock lock(*m_connection);
        m_stopped = true;
        pa_context_set_subscribe_callback(m_connection->context(), nullptr, nullptr);
        while (!m_captures.empty())
            closeCapture(m_captures.begin()->first);
    }
    m_connection.reset();
}

void SystemAudioTap::refreshProcesses()
{
    if (!m_connection || !m_target.app)
        return;
    PulseConnection::Lock lock(*m_connection);
    rescan();
}

QList<uint32_t> SystemAudioTap::tappedStreams() const
{
    QList<uint32_t> list;
    if (!m_connection)
        return list;
    PulseConnection::Lock lock(*m_connection);
    for (const auto &[key, capture] : m_captures) {
        if (key != PA_INVALID_INDEX)
            list.append(key);
    }
    return list;
}

// Reads the sinks and the playback streams; reconcile() runs when both are in.
// Events during a read ask for one more.
void SystemAudioTap::rescan()
{
    if (m_stopped)
        return;
    if (m_scan) {
        m_rescanAgain = true;
        return;
    }
    m_scan = std::make_unique<Scan>();
    m_rescanAgain = false;
    // Answers that arrive after stop() find the tap stopped and touch nothing: its
    // connection is being torn down on another thread by then.
    auto done = [](SystemAudioTap *self) {
        if (self->m_stopped)
            return;
        if (--self->m_scan->outstanding > 0)
            return;
        std::unique_ptr<Scan> scan = std::move(self->m_scan);
        self->reconcile(*scan);
        pa_threaded_mainloop_signal(self->m_connection->loop(), 0);
        if (self->m_rescanAgain)
            self->rescan();
    };
    using Done = decltype(done);
    static Done finish = done;
    pa_context *ctx = m_connection->context();
    pa_operation *sinks = pa_context_get_sink_info_list(
        ctx,
        [](pa_context *, const pa_sink_info *i, int eol, void *data) {
            auto *self = static_cast<SystemAudioTap *>(data);
            if (self->m_stopped)
                return;
            if (eol != 0)
                return finish(self);
            self->m_scan->sinks[i->index] = {QString::fromUtf8(i->monitor_source_name), i->sample_spec.channels};
        },
        this);
    pa_operation *inputs = pa_context_get_sink_input_info_list(
        ctx,
        [](pa_context *, const pa_sink_input_info *i, int eol, void *data) {
            auto *self = static_cast<SystemAudioTap *>(data);
            if (self->m_stopped)
                return;
            if (eol != 0)
                return finish(self);
            if (pa_proplist_contains(i->proplist, AudioSystem::ownPropertyName()) == 1)
                return;
            AudioProcess p;
            p.pid = streamProcessId(i->proplist);
            p.binary = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            p.name = prop(i->proplist, PA_PROP_APPLICATION_NAME);
            if (p.pid <= 0 && p.binary.isEmpty() && p.name.isEmpty())
                return; // the server's own
            p.bundleID = prop(i->proplist, PA_PROP_APPLICATION_ID);
            if (p.bundleID.isEmpty())
                p.bundleID = prop(i->proplist, "pipewire.access.portal.app_id");
            if (p.bundleID.isEmpty() && p.pid > 0)
                p.bundleID = sandboxAppId(p.pid);
            if (p.pid > 0) {
                auto path = self->m_scan->paths.find(p.pid);
                if (path == self->m_scan->paths.end())
                    path = self->m_scan->paths.insert(p.pid, processPath(p.pid));
                p.path = *path;
            }
            if (self->m_target.app->matches(p))
                self->m_scan->wanted[i->index] = i->sink;
        },
        this);
    for (pa_operation *o : {sinks, inputs}) {
        if (o)
            pa_operation_unref(o);
        else if (m_scan)
            finish(this);
    }
}

void SystemAudioTap::reconcile(const Scan &scan)
{
    if (m_stopped)
        return;
    std::vector<uint32_t> gone;
    for (const auto &[key, capture] : m_captures) {
        auto it = scan.wanted.find(key);
        if (it == scan.wanted.end()) {
            gone.push_back(key);
        } else if (it->second != capture->sink) {
            // The stream moved to another output. PipeWire takes a capture bound to it
            // along (its device name stays the first output's monitor): rebuilding it
            // would cut a piece out of the call. PulseAudio ends such a capture when the
            // stream moves; only a capture that ended is opened again.
            if (pa_stream_get_state(capture->stream) == PA_STREAM_READY)
                capture->sink = it->second;
            else
                gone.push_back(key);
        }
    }
    for (uint32_t key : gone)
        closeCapture(key);
    for (const auto &[sinkInput, sink] : scan.wanted) {
        if (m_captures.count(sinkInput))
            continue;
        auto s = scan.sinks.find(sink);
        if (s == scan.sinks.end())
            continue;
        if (!openCapture(sinkInput, sink, s->second.monitor, s->second.channels))
            qCWarning(lcRecorder) << "could not capture playback stream" << sinkInput << ":"
                                  << pa_strerror(pa_context_errno(m_connection->context()));
    }
}

bool SystemAudioTap::openCapture(uint32_t sinkInput, uint32_t sink, const QString &monitor, int channels)
{
    // Record in the sink's own channel count and mix down here: the servers disagree
    // on the level of their own downmix.
    channels = std::clamp(channels, 1, int(PA_CHANNELS_MAX));
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(sampleRate), uint8_t(channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, unsigned(channels), PA_CHANNEL_MAP_DEFAULT);
    pa_proplist *props = makeOwnProplist("Call audio");
    pa_stream *s = pa_stream_new_with_proplist(m_connection->context(), "Call audio", &spec, &map, props);
    pa_proplist_free(props);
    if (!s)
        return false;
    auto capture = std::make_unique<Capture>();
    capture->tap = this;
    capture->stream = s;
    capture->sink = sink;
    capture->channels = channels;
    pa_stream_set_read_callback(s, &SystemAudioTap::onRead, capture.get());
    if (sinkInput != PA_INVALID_INDEX && pa_stream_set_monitor_stream(s, sinkInput) < 0) {
        pa_stream_unref(s);
        return false;
    }
    pa_buffer_attr attr{};
    attr.maxlength = UINT32_MAX;
    attr.fragsize = uint32_t(4 * channels * (sampleRate * captureFragmentMs / 1000));
    attr.tlength = attr.prebuf = attr.minreq = UINT32_MAX;
    const QByteArray device = monitor.toUtf8();
    // A stream bound to one playback stream follows it when it moves to another
    // output; only the whole-output capture stays on its device.
    if (pa_stream_connect_record(s, device.constData(), &attr, captureStreamFlags(sinkInput != PA_INVALID_INDEX)) < 0) {
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
        return false;
    }
    m_captures[sinkInput] = std::move(capture);
    return true;
}

void SystemAudioTap::closeCapture(uint32_t key)
{
    auto it = m_captures.find(key);
    if (it == m_captures.end())
        return;
    pa_stream *s = it->second->stream;
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
    m_captures.erase(it);
}

void SystemAudioTap::onRead(pa_stream *s, size_t, void *data)
{
    auto *capture = static_cast<Capture *>(data);
    const std::size_t channels = std::size_t(capture->channels);
    const void *bytes = nullptr;
    std::size_t n = 0;
    const auto start = capture->clock.readIndexTime(s, sampleRate, 4 * channels);
    if (!start)
        return;
    if (capture->fifo.empty())
        capture->headTime = *start;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0)
            return;
        const std::size_t frames = n / (4 * channels);
        capture->clock.count(qint64(frames));
        const std::size_t at = capture->fifo.size();
        // A hole (the server lost data) keeps its length as silence: the call's time goes on.
        capture->fifo.resize(at + frames, 0.0f);
        if (bytes) {
            const float *in = static_cast<const float *>(bytes);
            const float scale = 1.0f / float(channels);
            for (std::size_t f = 0; f < frames; ++f) {
                float sum = 0;
                for (std::size_t c = 0; c < channels; ++c)
                    sum += in[f * channels + c];
                capture->fifo[at + f] = sum * scale;
            }
        }
        pa_stream_drop(s);
    }
    capture->tap->pump();
}

// Hands out what every stream has delivered; a stream that lags too far is left out
// (its share is silence) so one paused stream never holds back the rest.
void SystemAudioTap::pump()
{
    if (m_captures.empty() || m_stopped)
        return;
    std::size_t least = SIZE_MAX, most = 0;
    for (const auto &[key, capture] : m_captures) {
        least = std::min(least, capture->fifo.size());
        most = std::max(most, capture->fifo.size());
    }
    const std::size_t count = (m_captures.size() == 1 || most > maxLagFrames) ? most : least;
    if (count == 0)
        return;
    m_out.assign(count, 0.0f);
    float *out = m_out.data();
    // The output is as old as the stream that delivered most (the one it waited for least).
    std::chrono::nanoseconds time{0};
    for (const auto &[key, capture] : m_captures) {
        if (capture->fifo.size() == most) {
            time = capture->headTime;
            break;
        }
    }
    for (auto &[key, capture] : m_captures) {
        const std::size_t take = std::min(count, capture->fifo.size());
        for (std::size_t i = 0; i < take; ++i)
            out[i] += capture->fifo[i];
        capture->fifo.erase(capture->fifo.begin(), capture->fifo.begin() + std::ptrdiff_t(take));
        capture->headTime += std::chrono::nanoseconds(qint64(take) * 1000000000 / sampleRate);
    }
    if (m_onBuffer) {
        AudioFormat format;
        format.sampleRate = sampleRate;
        format.channels = 1;
        const void *plane = m_out.data();
        m_onBuffer(AudioBufferView::planar(format, &plane, qsizetype(count)).withCaptureTime(time));
    }
}
