#include "recording/SystemAudioTap.h"

#include "platform/CaptureClock.h"

#include <QHash>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>
#include <limits>
#include <pulse/pulseaudio.h>
#include <utility>

#include "platform/AudioControlQueue.h"
#include "platform/AudioSystem.h"
#include "platform/PulseConnection.h"
#include "recording/AudioMixer.h"
#include "recording/RecordingLog.h"
#include "recording/Stretch.h"

namespace {

// With several streams, one that stalls (paused, or just late: under load PipeWire
// hands the streams over in bursts, each in its own cycle) is waited for at most
// this long before the others go out without it; its share is silence.
constexpr qint64 maxLagFrames = SystemAudioTap::sampleRate * 4 / 10;
// On PipeWire a capture of one playback stream is handed its samples in fragments
// this long. PipeWire keeps back what does not fill a fragment yet: when the stream
// ends it drops that part with it, and when the stream pauses the part comes only
// once it plays on. With captureFragmentMs that cut up to 85 ms off the call's last
// words; a short fragment keeps the loss within a graph cycle or so. PulseAudio
// sends what it has every few milliseconds whatever the fragment, and the whole
// output's capture has no stream of its own to lose: they keep the longer fragment.
constexpr int streamFragmentMs = 20;
// A stream that has just started is timed by its first reports, which the next ones
// correct within the capture clock's settling time: until then it moves to its time
// whenever that differs by more than the mixer's settled distance. Reads come once a
// fragment or more often.
int settlingReads(int fragmentMs)
{
    return int(std::chrono::milliseconds(CaptureClock::settling).count() / fragmentMs);
}
// When the server skips a graph cycle every capture of the output loses it, and each
// stream's clock follows on its own reports, up to a few hundred milliseconds apart.
// A stream that strays from its place by more than the mixer's step is therefore
// moved only once it has kept away for this long: a clock that follows the lead's
// in the meantime moves nothing, where moving at once would splice it twice.
constexpr qint64 strayFrames = SystemAudioTap::sampleRate;

qint64 framesIn(std::chrono::nanoseconds span)
{
    return std::llround(double(span.count()) * SystemAudioTap::sampleRate / 1e9);
}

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
    uint32_t key = PA_INVALID_INDEX; // the playback stream it captures; none for everything
    pa_stream *stream = nullptr;
    // The capture this one replaces, kept open until this one delivers (see reconcile()).
    pa_stream *replaced = nullptr;
    uint32_t sink = PA_INVALID_INDEX;
    int channels = 1;
    int sinkChannels = 0; // the channel count of the output it was last known to capture from
    int fragmentMs = captureFragmentMs;
    CaptureClock clock;
    std::vector<float> read; // the last read, mixed down to mono
    // Mono samples on the tap's timeline from frame `head` on, waiting to be summed.
    std::vector<float> fifo;
    qint64 head = 0;
    bool placed = false; // its samples are on the timeline
    // Placing a stream beside the lead: the same rule as the mixer's for its sources.
    int settling = 0; // reads left in which it moves to its time at once
    double drift = 0; // running average of (its time - where its samples land), frames
    bool slewing = false;
    Stretch stretch;
    qint64 shift = 0;                    // added to its times while a resumed stream's times are stale
    qint64 nextRaw = 0;                  // the frame its next read's time gives while its times run on
    std::optional<qint64> strayingSince; // where it began to lie far from its time
    qint64 handedOutAtLastRead = 0;      // how far the output had gone at its last read
    bool strayingLater = false;
    std::optional<std::chrono::nanoseconds> heldBackAskedAt;
    std::optional<std::chrono::nanoseconds> lastReadAt; // steady clock
    std::chrono::nanoseconds nextTime{0};               // the time its next read has when its times run on
    std::chrono::nanoseconds pauseShift{0};             // added to its times while they lag a pause

    qint64 end() const { return head + qint64(fifo.size()); }
    // Drops what lies before `frame` (handed out already).
    void consumeUpTo(qint64 frame)
    {
        const qint64 k = std::clamp<qint64>(frame - head, 0, qint64(fifo.size()));
        fifo.erase(fifo.begin(), fifo.begin() + std::ptrdiff_t(k));
        head += k;
    }
    // Puts the read at `at` on the timeline: a gap before it is silence, samples
    // queued from `at` on are replaced. A stream lost for longer starts afresh.
    void moveTo(qint64 at)
    {
        if (!placed || fifo.empty() || at < head || at > end() + maxLagFrames) {
            fifo.clear();
            head = at;
        } else {
            fifo.resize(std::size_t(at - head), 0.0f);
        }
        placed = true;
        drift = 0;
        slewing = false;
        strayingSince.reset();
        stretch.reset();
        fifo.insert(fifo.end(), read.begin(), read.end());
    }
};

struct SystemAudioTap::Scan
{
    struct SinkInfo
    {
        QString monitor;
        int channels;
    };
    std::map<uint32_t, SinkInfo> sinks;
    struct StreamInfo
    {
        uint32_t sink; // none while the stream has no output yet
        int channels;
    };
    std::map<uint32_t, StreamInfo> wanted; // by sink input
    int outstanding = 2;
    QHash<int, QString> paths;
};

SystemAudioTap::SystemAudioTap(Target target, OnBuffer onBuffer) : m_target(target), m_onBuffer(std::move(onBuffer)) {}

SystemAudioTap::~SystemAudioTap()
{
    stop();
}

QCoro::Task<SystemAudioTap::Started> SystemAudioTap::start(Target target, OnBuffer onBuffer)
{
    // Named first: a lambda built inside the co_await expression is destroyed twice by g++ 12.
    auto work = AudioControlQueue::run(
        [target, onBuffer = std::move(onBuffer)]() mutable { return make(target, std::move(onBuffer)); });
    co_return co_await std::move(work);
}

SystemAudioTap::Started SystemAudioTap::make(Target target, OnBuffer onBuffer)
{
    const auto began = steadyNow();
    std::shared_ptr<SystemAudioTap> tap(new SystemAudioTap(target, std::move(onBuffer)));
    auto opened = PulseConnection::open("brevanto-tap", QStringLiteral("Creating the system audio tap"));
    if (opened.error)
        return {nullptr, opened.error};
    tap->m_connection = std::move(opened.connection);
    const auto connected = steadyNow();
    const auto logSetUp = [&] {
        qCDebug(lcRecorder) << "call audio tap connected in" << double((connected - began).count()) / 1e6
                            << "ms, its streams asked for" << double((steadyNow() - connected).count()) / 1e6
                            << "ms later";
    };

    PulseConnection &c = *tap->m_connection;
    if (!target.app) {
        if (auto error = tap->openEverything()) {
            tap->stop();
            return {nullptr, error};
        }
        logSetUp();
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
            c.context(), pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK), nullptr,
            nullptr))
        pa_operation_unref(o);
    // Start with the streams playing now; an application not playing yet gets a tap
    // over nothing that fills in when it starts.
    tap->rescan();
    // A server that goes away cancels the reads without answering them; its state
    // change wakes this wait, which must then give up instead of waiting for ever
    // and holding up every later start and stop on the audio-control queue.
    while (tap->m_scan && PA_CONTEXT_IS_GOOD(pa_context_get_state(c.context())))
        c.wait();
    if (tap->m_scan)
        return {nullptr, AudioSystemError{QStringLiteral("Creating the system audio tap"), -c.lastError()}};
    logSetUp();
    return {tap, std::nullopt};
}

std::optional<AudioSystemError> SystemAudioTap::openEverything()
{
    PulseConnection &c = *m_connection;
    PulseConnection::Lock lock(c);
    struct Query
    {
        const PulseConnection *connection;
        QByteArray defaultSink;
        QString monitor;
        int channels = 0;
        uint32_t index = PA_INVALID_INDEX;
    } q;
    q.connection = &c;
    c.await(pa_context_get_server_info(
        c.context(),
        [](pa_context *, const pa_server_info *i, void *data) {
            auto *q = static_cast<Query *>(data);
            if (i && i->default_sink_name)
                q->defaultSink = i->default_sink_name;
            q->connection->signal();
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
                    q->connection->signal();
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
        self->m_connection->signal();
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
                self->m_scan->wanted[i->index] = {i->sink, i->sample_spec.channels};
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
    std::vector<uint32_t> reopen;
    for (const auto &[key, capture] : m_captures) {
        auto it = scan.wanted.find(key);
        if (it == scan.wanted.end()) {
            gone.push_back(key);
        } else if (it->second.sink == PA_INVALID_INDEX) {
            // PipeWire tells of a moving stream as having no output for a moment:
            // the capture keeps the output it knew until the new one is told, or
            // the move would look like a stream that only now found its output.
            continue;
        } else if (it->second.sink != capture->sink) {
            // The stream moved to another output. PipeWire takes a capture bound to it
            // along (its device name stays the first output's monitor): rebuilding it
            // would cut a piece out of the call. PulseAudio ends such a capture when the
            // stream moves; only a capture that ended is opened again. A capture
            // opened before its stream had an output is bound to the stream alone and
            // simply learns where it plays.
            //
            // PipeWire links such a capture to the playback stream's own ports, which
            // take the layout of the output it plays to: a move to an output with
            // another channel count replaces them, and the capture, left without a
            // link, stays ready and hears nothing for good. It is opened again, on
            // the stream's new ports.
            const pa_stream_state_t state = pa_stream_get_state(capture->stream);
            auto sink = scan.sinks.find(it->second.sink);
            const bool portsChanged = !m_connection->onPulseAudio() && capture->sink != PA_INVALID_INDEX
                                      && sink != scan.sinks.end() && sink->second.channels != capture->sinkChannels;
            if (portsChanged) {
                qCDebug(lcRecorder) << "call audio stream" << key << "moved to an output with other channels;"
                                    << "its capture is opened again";
                reopen.push_back(key);
            } else if (state == PA_STREAM_READY || (capture->sink == PA_INVALID_INDEX && PA_STREAM_IS_GOOD(state))) {
                capture->sink = it->second.sink;
                if (sink != scan.sinks.end())
                    capture->sinkChannels = sink->second.channels;
            } else {
                gone.push_back(key);
            }
        }
    }
    for (uint32_t key : gone)
        closeCapture(key);
    // The capture that lost its link stays open until the new one delivers. Closed
    // before the new one was made, PipeWire (0.3.65) linked the new one to the
    // stream's ports all the same but passed it only silence for good (on the move
    // back to a mono output); with the old one still open it hears the call.
    std::map<uint32_t, pa_stream *> replaced;
    for (uint32_t key : reopen) {
        auto it = m_captures.find(key);
        pa_stream *s = std::exchange(it->second->stream, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_state_callback(s, nullptr, nullptr);
        if (it->second->replaced)
            release(std::exchange(it->second->replaced, nullptr));
        replaced[key] = s;
        m_captures.erase(it);
    }
    for (const auto &[sinkInput, stream] : scan.wanted) {
        if (m_captures.count(sinkInput))
            continue;
        // PipeWire announces a new stream before it has an output (its sink is
        // none, and it changes a moment later). A capture bound to the stream needs
        // no output to open on: opened now, it hears the stream's first samples,
        // where waiting for the change loses tens of milliseconds of the call.
        QString monitor;
        int channels = stream.channels;
        if (stream.sink != PA_INVALID_INDEX) {
            auto s = scan.sinks.find(stream.sink);
            if (s == scan.sinks.end())
                continue;
            monitor = s->second.monitor;
            channels = s->second.channels;
        }
        if (!openCapture(sinkInput, stream.sink, monitor, channels))
            qCWarning(lcRecorder) << "could not capture playback stream" << sinkInput << ":"
                                  << pa_strerror(pa_context_errno(m_connection->context()));
    }
    for (const auto &[key, s] : replaced) {
        auto it = m_captures.find(key);
        if (it != m_captures.end())
            it->second->replaced = s;
        else
            release(s);
    }
}

void SystemAudioTap::release(pa_stream *s)
{
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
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
    capture->key = sinkInput;
    capture->stream = s;
    capture->sink = sink;
    capture->channels = channels;
    capture->sinkChannels = channels;
    pa_stream_set_read_callback(s, &SystemAudioTap::onRead, capture.get());
    if (sinkInput != PA_INVALID_INDEX) {
        // PulseAudio ends a capture bound to a stream that moves to another output
        // before it tells of the move: the capture is opened again on the new output
        // at once, as every moment until then is lost to the recording.
        pa_stream_set_state_callback(
            s,
            [](pa_stream *stream, void *data) {
                if (pa_stream_get_state(stream) == PA_STREAM_FAILED)
                    static_cast<SystemAudioTap *>(data)->rescan();
            },
            this);
    }
    if (sinkInput != PA_INVALID_INDEX && pa_stream_set_monitor_stream(s, sinkInput) < 0) {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
        return false;
    }
    pa_buffer_attr attr{};
    attr.maxlength = UINT32_MAX;
    capture->fragmentMs =
        sinkInput != PA_INVALID_INDEX && !m_connection->onPulseAudio() ? streamFragmentMs : captureFragmentMs;
    attr.fragsize = uint32_t(4 * channels * (sampleRate * capture->fragmentMs / 1000));
    attr.tlength = attr.prebuf = attr.minreq = UINT32_MAX;
    const QByteArray device = monitor.toUtf8();
    // A stream bound to one playback stream follows it when it moves to another
    // output; only the whole-output capture stays on its device. Without a device
    // the server records where the bound stream plays.
    if (pa_stream_connect_record(s, device.isEmpty() ? nullptr : device.constData(), &attr,
                                 captureStreamFlags(sinkInput != PA_INVALID_INDEX))
        < 0) {
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_state_callback(s, nullptr, nullptr);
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
    release(it->second->stream);
    if (it->second->replaced)
        release(it->second->replaced);
    m_captures.erase(it);
}

// PulseAudio holds a monitor's samples back in the record stream's delay queue (so
// that a rewind of the output can still replace them) for as long as the output's
// latency then is, up to what it may rewind, and its timing reports leave that queue
// out: each report dates the samples that much too late. A capture opened again
// after the call moved to another output starts with a queue of a few milliseconds
// that may stay so (4 ms back on a null sink) or fill and drain over its first
// second or so, and the reports move with it. The server tells the queue's length
// with the stream's other details (PipeWire has no such queue); it is asked from the
// capture's start, right after a timing report so that both describe the same
// moment, and no more often than a settled capture's reports: asked with every
// report of a new capture, the answers kept its reports from coming as its samples
// arrived, and they ran 20 ms late. The clock takes a new length where the reports
// show it.
void SystemAudioTap::askHeldBack(Capture &capture)
{
    if (!m_connection->onPulseAudio() || !capture.clock.askedForReport())
        return;
    const auto now = steadyNow();
    if (capture.heldBackAskedAt && now - *capture.heldBackAskedAt < CaptureClock::settledRequestInterval)
        return;
    capture.heldBackAskedAt = now;
    const uint32_t index = pa_stream_get_index(capture.stream);
    if (index == PA_INVALID_INDEX)
        return;
    pa_operation *o = pa_context_get_source_output_info(
        m_connection->context(), index,
        [](pa_context *, const pa_source_output_info *i, int eol, void *data) {
            auto *self = static_cast<SystemAudioTap *>(data);
            if (eol != 0 || !i || self->m_stopped)
                return;
            const std::chrono::nanoseconds told = std::chrono::microseconds(qint64(i->buffer_usec));
            for (auto &[key, c] : self->m_captures) {
                if (pa_stream_get_index(c->stream) != i->index)
                    continue;
                // Now and then the server tells the queue as long as the output's whole
                // latency (a 10 ms block on a null sink), for half a second at a time
                // just after the capture opens, and no report shows it.
                const pa_timing_info *timing = pa_stream_get_timing_info(c->stream);
                if (timing && told.count() > 0 && told >= std::chrono::microseconds(qint64(timing->sink_usec)))
                    continue;
                c->clock.setHeldBack(told);
            }
        },
        this);
    if (o)
        pa_operation_unref(o);
}

void SystemAudioTap::onRead(pa_stream *s, size_t, void *data)
{
    auto *capture = static_cast<Capture *>(data);
    if (capture->replaced)
        release(std::exchange(capture->replaced, nullptr));
    const std::size_t channels = std::size_t(capture->channels);
    const void *bytes = nullptr;
    std::size_t n = 0;
    const auto start = capture->clock.readIndexTime(s, sampleRate, 4 * channels);
    capture->tap->askHeldBack(*capture);
    if (!start)
        return;
    const auto step = capture->clock.takeStepStart();
    std::vector<float> &read = capture->read;
    read.clear();
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0)
            break;
        const std::size_t frames = n / (4 * channels);
        capture->clock.count(qint64(frames));
        const std::size_t at = read.size();
        // A hole (the server lost data) keeps its length as silence: the call's time goes on.
        read.resize(at + frames, 0.0f);
        if (bytes) {
            const float *in = static_cast<const float *>(bytes);
            const float scale = 1.0f / float(channels);
            for (std::size_t f = 0; f < frames; ++f) {
                float sum = 0;
                for (std::size_t c = 0; c < channels; ++c)
                    sum += in[f * channels + c];
                read[at + f] = sum * scale;
            }
        }
        pa_stream_drop(s);
    }
    if (read.empty())
        return;
    capture->tap->place(capture->key, *capture, *start);
    // The output runs on the lead's times, so a step in them is the output's. (Any
    // other stream is moved to its time by place() once its stray has lasted.)
    if (step && capture->tap->m_lead == capture->key)
        capture->tap->m_stepStart = *step;
    capture->tap->pump();
}

// A stream takes part while it keeps up: it is not more than maxLagFrames behind the
// stream furthest on. One a little behind what went out still does: it lies there
// after it moved back to its time, or when its first read was timed before the
// output's end, and the output waits for its next read. Were it left out there,
// the output would run on with the others and every later read of it would come
// too late to be heard.
bool SystemAudioTap::delivering(const Capture &capture, qint64 furthest) const
{
    return capture.placed && capture.end() + maxLagFrames >= furthest;
}

// The lead stays while it delivers; else the oldest stream that does (the server
// numbers streams as they come), or the one reading now when none does.
void SystemAudioTap::chooseLead(uint32_t key)
{
    qint64 furthest = std::numeric_limits<qint64>::min();
    for (const auto &[k, c] : m_captures) {
        if (c->placed)
            furthest = std::max(furthest, c->end());
    }
    if (m_lead) {
        auto it = m_captures.find(*m_lead);
        if (it != m_captures.end() && delivering(*it->second, furthest))
            return;
    }
    std::optional<uint32_t> lead = key;
    for (const auto &[k, c] : m_captures) {
        if (delivering(*c, furthest)) {
            lead = k;
            break;
        }
    }
    if (m_lead)
        qCDebug(lcRecorder) << "call audio stream" << *lead << "leads instead of" << *m_lead;
    m_lead = lead;
}

// A capture that read nothing for a while (PipeWire hands the capture of a paused
// stream nothing until the stream plays on) comes back with times from before the
// pause: its clock counts samples, none came while time passed, and the clock
// follows only once the server's reports have kept there for a few tenths of a
// second. Its samples are taken as captured just now until its times move. A read
// takes everything the server holds, so one that ends that far behind the present
// is no backlog of a thread held up: that would run up to the present.
std::chrono::nanoseconds SystemAudioTap::resumedTime(Capture &capture, std::chrono::nanoseconds time, qint64 frames)
{
    const std::chrono::nanoseconds now = steadyNow();
    const std::chrono::nanoseconds end = time + std::chrono::nanoseconds(frames * 1000000000 / sampleRate);
    constexpr std::chrono::nanoseconds moved{qint64(AudioMixer::stepFrames) * 1000000000 / sampleRate};
    if (capture.pauseShift.count() != 0 && std::chrono::abs(time - capture.nextTime) > moved)
        capture.pauseShift = std::chrono::nanoseconds(0); // its times caught up with the pause
    capture.nextTime = end;
    if (capture.lastReadAt) {
        const std::chrono::nanoseconds quiet = now - *capture.lastReadAt;
        if (quiet >= AudioMixer::idleSource && now - end > quiet / 2) {
            capture.pauseShift = now - end;
            qCDebug(lcRecorder) << "call audio capture" << capture.key << "plays on after" << quiet.count() / 1000000
                                << "ms with times" << capture.pauseShift.count() / 1000000 << "ms old";
        }
    }
    capture.lastReadAt = now;
    return time + capture.pauseShift;
}

// Puts the capture's last read, captured from `time` on, on the timeline.
void SystemAudioTap::place(uint32_t key, Capture &capture, std::chrono::nanoseconds time)
{
    const qint64 n = qint64(capture.read.size());
    // The lead's times go out as they are; another stream comes back from a pause
    // beside the lead's latest (below). PulseAudio hands a capture its samples in
    // batches of a fragment and more, so the moment a read comes says little of when
    // its samples sounded: there the mixer places a stream that comes back.
    const std::chrono::nanoseconds resumed = m_connection->onPulseAudio() ? time : resumedTime(capture, time, n);
    if (!m_anchored) {
        m_anchored = true;
        m_anchorFrame = m_handedOut;
        m_anchorTime = time;
    }
    chooseLead(key);
    if (m_lead == key) {
        time = resumed;
        // The lead never moves on the timeline: its samples follow on from its last,
        // and their times go out with them. A lead that was not placed yet (the first
        // stream, or one that starts while no other delivers) begins at what goes out next.
        if (!capture.placed)
            capture.head = m_handedOut;
        capture.placed = true;
        capture.settling = 0;
        capture.shift = 0;
        capture.drift = 0;
        capture.slewing = false;
        capture.stretch.reset();
        capture.handedOutAtLastRead = m_handedOut;
        m_anchorFrame = capture.end();
        m_anchorTime = time;
        capture.fifo.insert(capture.fifo.end(), capture.read.begin(), capture.read.end());
        return;
    }

    // Left out: the output went on for longer than a stream may lag without it.
    const bool wasLeftOut = m_handedOut - capture.handedOutAtLastRead > maxLagFrames;
    capture.handedOutAtLastRead = m_handedOut;
    const qint64 raw = m_anchorFrame + framesIn(time - m_anchorTime);
    if (capture.shift != 0 && std::abs(raw - capture.nextRaw) > AudioMixer::stepFrames)
        capture.shift = 0; // its times moved: they have caught up with its pause
    capture.nextRaw = raw + n;
    const qint64 at = raw + capture.shift;
    if (!capture.placed) {
        capture.moveTo(at);
        capture.settling = settlingReads(capture.fragmentMs);
    } else if (wasLeftOut && at + n <= m_handedOut) {
        // Left out while it delivered nothing (a corked stream), it comes back with
        // times from before its pause: its count did not run while time passed. Its
        // samples are taken as just captured, beside the lead's latest, until its
        // times move.
        const qint64 now = std::max(m_handedOut, m_captures.at(*m_lead)->end() - n);
        capture.shift = now - raw;
        capture.moveTo(now);
    } else {
        const qint64 off = at - capture.end();
        double step = 1.0;
        if (capture.settling > 0) {
            --capture.settling;
            if (std::abs(off) > AudioMixer::settledFrames) {
                capture.moveTo(at);
                capture.consumeUpTo(m_handedOut);
                return;
            }
        } else if (std::abs(off) > AudioMixer::stepFrames) {
            // Its clock moved (samples the server lost or handed over at once) and the
            // lead's did not, or the other way round: once that has lasted, it goes to
            // its time. Until then it follows on.
            if (!capture.strayingSince || capture.strayingLater != (off > 0)) {
                capture.strayingSince = capture.end();
                capture.strayingLater = off > 0;
            }
            if (capture.end() - *capture.strayingSince >= strayFrames) {
                qCDebug(lcRecorder) << "call audio stream" << key << "moved by" << off * 1000 / sampleRate
                                    << "ms to its time";
                capture.moveTo(at);
                capture.consumeUpTo(m_handedOut);
                return;
            }
            capture.stretch.process(capture.read.data(), std::size_t(n), 1.0, capture.fifo);
            capture.consumeUpTo(m_handedOut);
            return;
        }
        capture.strayingSince.reset();
        // Jitter follows on; what stays on average (a clock drifting against the
        // lead's) is taken up by stretching the stream by a fraction of a sample per
        // read, never by moving it: a move would splice the sound.
        if (capture.settling == 0)
            capture.drift += (double(off) - capture.drift) / 16.0;
        if (capture.settling == 0 && (capture.slewing || std::abs(capture.drift) > AudioMixer::slewFrames)) {
            const double extra = std::clamp(capture.drift / 32.0, -AudioMixer::maxStretch * double(n),
                                            AudioMixer::maxStretch * double(n));
            capture.slewing = std::abs(capture.drift) > 2.0;
            step = double(n) / (double(n) + extra);
            capture.drift -= extra;
        }
        capture.stretch.process(capture.read.data(), std::size_t(n), step, capture.fifo);
    }
    // What belongs to time already handed out comes too late to be heard.
    capture.consumeUpTo(m_handedOut);
}

// Hands out the timeline as far as every delivering stream has reached, the streams
// summed. A stream more than maxLagFrames behind the furthest is left out (its share
// is silence), so one paused stream never holds back the rest.
void SystemAudioTap::pump()
{
    if (m_captures.empty() || m_stopped || !m_anchored)
        return;
    qint64 furthest = std::numeric_limits<qint64>::min();
    for (const auto &[key, capture] : m_captures) {
        if (capture->placed)
            furthest = std::max(furthest, capture->end());
    }
    if (furthest == std::numeric_limits<qint64>::min())
        return;
    qint64 until = furthest;
    qint64 firstQueued = furthest;
    for (const auto &[key, capture] : m_captures) {
        if (!capture->placed)
            continue;
        if (delivering(*capture, furthest))
            until = std::min(until, capture->end());
        if (!capture->fifo.empty())
            firstQueued = std::min(firstQueued, std::max(capture->head, m_handedOut));
    }
    // Nothing queued for a long span: the output goes on at the first sample queued,
    // its time showing the jump, instead of handing the span out as silence.
    if (firstQueued - m_handedOut > maxLagFrames)
        m_handedOut = firstQueued;
    if (until <= m_handedOut)
        return;
    const qint64 count = until - m_handedOut;
    m_out.assign(std::size_t(count), 0.0f);
    for (auto &[key, capture] : m_captures) {
        const qint64 from = std::max(capture->head, m_handedOut);
        const qint64 to = std::min(capture->end(), until);
        for (qint64 f = from; f < to; ++f)
            m_out[std::size_t(f - m_handedOut)] += capture->fifo[std::size_t(f - capture->head)];
        capture->consumeUpTo(until);
    }
    const std::chrono::nanoseconds time =
        m_anchorTime + std::chrono::nanoseconds(std::llround(double(m_handedOut - m_anchorFrame) * 1e9 / sampleRate));
    m_handedOut = until;
    if (m_onBuffer) {
        AudioFormat format;
        format.sampleRate = sampleRate;
        format.channels = 1;
        const void *plane = m_out.data();
        m_onBuffer(AudioBufferView::planar(format, &plane, qsizetype(count))
                       .withCaptureTime(time)
                       .withStepStart(std::exchange(m_stepStart, std::chrono::nanoseconds(0))));
    }
}
