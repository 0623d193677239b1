/*
 * Opens a record stream on one source and hands each fragment on with the time it was captured.
 * make() runs on the caller's thread and waits, under the connection's lock, for replies that
 * arrive on the connection's own thread; from then on onRead() delivers the samples there. The
 * capture clock turns the stream's read position into times, so every frame taken from the stream
 * must also be counted in it. Stream failures and source events meet in reportChange(), which
 * tells the owner once. stop() detaches the callbacks before the connection goes.
 */
#include "recording/DeviceInput.h"

#include <QLoggingCategory>
#include <optional>
#include <pulse/pulseaudio.h>
#include <utility>

#include "platform/PulseConnection.h"
#include "recording/RecordingLog.h"

namespace {

constexpr int pipewireFragmentMs = 20;

struct SourceQuery
{
    const PulseConnection *connection;
    bool found = false;
    uint32_t index = PA_INVALID_INDEX;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// The server calls this with eol 0 for the source it found, then once more with eol non-zero for
// the end or an error. Only that last call wakes make(), so an unknown name also ends the wait,
// with found still false.
void onSourceInfo(pa_context *, const pa_source_info *i, int eol, void *data)
{
    auto *q = static_cast<SourceQuery *>(data);
    if (eol == 0 && i) {
        q->found = true;
        q->index = i->index;
        q->spec = i->sample_spec;
        q->map = i->channel_map;
    }
    if (eol != 0)
        q->connection->signal();
}
}

DeviceInput::Started DeviceInput::make(const QString &source, OnBuffer onBuffer,
                                       OnConfigurationChange onConfigurationChange)
{
    const QString op = QStringLiteral("Starting the microphone");
    const auto began = steadyNow();
    std::unique_ptr<DeviceInput> input(new DeviceInput);
    input->m_source = source;
    input->m_onBuffer = std::move(onBuffer);
    input->m_onChange = std::move(onConfigurationChange);
    // Connected here, not taken ready (PulseConnection::open): the call tap's track
    // begins a sink latency after its capture links, and with a connection made
    // ahead the microphone's began that much before it.
    input->m_connection = std::make_unique<PulseConnection>("brevanto-mic");
    if (auto error = input->m_connection->connect(op))
        return {nullptr, std::nullopt, error};

    const auto connected = steadyNow();
    PulseConnection &c = *input->m_connection;
    // Declared after input, so each early return below releases the lock before input's destructor
    // runs stop(), which takes the lock again and ends the loop.
    PulseConnection::Lock lock(c);
    SourceQuery query{&c};
    const QByteArray name = source.toUtf8();
    c.await(pa_context_get_source_info_by_name(c.context(), name.constData(), &onSourceInfo, &query));
    if (!query.found) {
        qCWarning(lcRecorder).noquote() << "microphone" << source << "has no input stream";
        return {nullptr, RecorderError::noInput, std::nullopt};
    }
    // The rate is a divisor when onRead() computes times, so a zero must not get past this point.
    if (query.spec.rate == 0 || query.spec.channels == 0) {
        qCWarning(lcRecorder).noquote() << QStringLiteral("microphone %1 has no usable format: %2ch %3Hz")
                                               .arg(source)
                                               .arg(query.spec.channels)
                                               .arg(query.spec.rate);
        return {nullptr, RecorderError::noInput, std::nullopt};
    }
    input->m_sourceIndex = query.index;
    input->m_rate = int(query.spec.rate);
    input->m_channels = query.spec.channels;
    input->m_formatDescription = QStringLiteral("%1ch %2Hz").arg(input->m_channels).arg(input->m_rate);

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, query.spec.rate, query.spec.channels};
    pa_proplist *props = makeOwnProplist("Microphone");
    input->m_stream = pa_stream_new_with_proplist(c.context(), "Microphone", &spec, &query.map, props);
    pa_proplist_free(props);
    if (!input->m_stream)
        return {nullptr, std::nullopt, AudioSystemError{op, -pa_context_errno(c.context())}};
    // The raw pointer stays valid after make() returns: moving the unique_ptr into the shared_ptr
    // does not move the object, and stop() removes the callbacks before it is destroyed.
    pa_stream_set_read_callback(input->m_stream, &DeviceInput::onRead, input.get());
    pa_stream_set_state_callback(input->m_stream, &DeviceInput::onStreamState, input.get());

    // Watch the source itself: gone, or a new channel layout, means the owner restarts.
    pa_context_set_subscribe_callback(
        c.context(),
        [](pa_context *, pa_subscription_event_type_t t, uint32_t idx, void *data) {
            auto *self = static_cast<DeviceInput *>(data);
            if (idx != self->m_sourceIndex)
                return;
            // An event carries only the source's index, not what changed, so anything but a
            // removal has to ask the server for the source again.
            if ((t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE)
                self->reportChange();
            else
                self->checkSource();
        },
        input.get());
    if (pa_operation *o = pa_context_subscribe(c.context(), PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
        pa_operation_unref(o);

    const uint32_t frameBytes = 4u * query.spec.channels;
    pa_buffer_attr attr{};
    attr.maxlength = UINT32_MAX;
    // PipeWire loses graph cycles under load and changes its cycle when a call pauses
    // or plays on, which a remapped microphone shows as samples lost or gained; only
    // the next timing report tells, and the samples read until then keep the old
    // times. Read in 100 ms fragments, a click just after an uncork sat 10 ms off:
    // short fragments with a report asked at each keep that span within 20 ms.
    const bool pipewire = !c.onPulseAudio();
    if (pipewire)
        input->m_clock.askAtEveryRead();
    // The division comes before the multiplication by frameBytes, so a fragment is a whole number
    // of frames. Stereo at 48000 Hz with 20 ms gives 960 frames of 8 bytes, 7680 bytes; at 11025
    // Hz the 220.5 frames become 220.
    attr.fragsize = frameBytes * (query.spec.rate * (pipewire ? pipewireFragmentMs : captureFragmentMs) / 1000);
    attr.tlength = attr.prebuf = attr.minreq = UINT32_MAX;
    const auto flags = captureStreamFlags(false);
    if (pa_stream_connect_record(input->m_stream, name.constData(), &attr, flags) < 0)
        return {nullptr, std::nullopt, AudioSystemError{op, -pa_context_errno(c.context())}};
    // onStreamState() signals at each state change, but other callbacks signal too, so the state
    // is read again after each wake.
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(input->m_stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state)) {
            // The destructor tears the input down once the loop's lock is released;
            // stopping the loop while holding it would never return.
            return {nullptr, std::nullopt, AudioSystemError{op, -pa_context_errno(c.context())}};
        }
        c.wait();
    }
    qCDebug(lcRecorder) << "microphone connected in" << double((connected - began).count()) / 1e6
                        << "ms, its stream runs" << double((steadyNow() - connected).count()) / 1e6 << "ms later";
    return {std::move(input), std::nullopt, std::nullopt};
}

DeviceInput::~DeviceInput()
{
    stop();
}

void DeviceInput::stop()
{
    if (!m_connection)
        return;
    {
        PulseConnection::Lock lock(*m_connection);
        m_stopping = true;
        pa_context_set_subscribe_callback(m_connection->context(), nullptr, nullptr);
        if (m_stream) {
            // Detached before the disconnect, so that the end of the stream asked for here is not
            // reported as a lost microphone.
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
    }
    m_connection.reset();
}

void DeviceInput::settleTail()
{
    if (!m_connection)
        return;
    PulseConnection &c = *m_connection;
    // Holding the loop's lock keeps onRead() from using the clock or calling m_onBuffer at the
    // same time as this thread.
    PulseConnection::Lock lock(c);
    if (m_stopping || !c.awaitTimingReport(m_stream))
        return;
    const std::size_t frameBytes = 4u * std::size_t(m_channels);
    m_clock.settleTail(m_stream, m_rate, frameBytes);
    const std::optional<std::chrono::nanoseconds> step = m_clock.takeStepStart();
    if (!step || !m_onBuffer)
        return;
    AudioFormat format;
    format.sampleRate = m_rate;
    format.channels = m_channels;
    m_onBuffer(AudioBufferView::interleaved(format, nullptr, 0)
                   .withCaptureTime(m_clock.steady(std::nullopt, m_rate))
                   .withStepStart(*step));
}

void DeviceInput::reportChange()
{
    // Losing a device can show both as a removed source and as a failed stream; the exchange lets
    // only the first of them through.
    if (m_stopping || m_changeReported.exchange(true))
        return;
    qCInfo(lcRecorder).noquote() << "microphone" << m_source << "changed or went away";
    if (m_onChange)
        m_onChange();
}

// Runs on the loop's thread, so it must not wait for the answer: the callback compares the channel
// count when the reply arrives.
void DeviceInput::checkSource()
{
    pa_operation *o = pa_context_get_source_info_by_index(
        m_connection->context(), m_sourceIndex,
        [](pa_context *, const pa_source_info *i, int eol, void *data) {
            auto *self = static_cast<DeviceInput *>(data);
            if (eol == 0 && i && i->sample_spec.channels != self->m_channels)
                self->reportChange();
        },
        this);
    if (o)
        pa_operation_unref(o);
}

void DeviceInput::onStreamState(pa_stream *s, void *data)
{
    auto *self = static_cast<DeviceInput *>(data);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        self->reportChange();
    self->m_connection->signal();
}

void DeviceInput::onRead(pa_stream *s, size_t, void *data)
{
    auto *self = static_cast<DeviceInput *>(data);
    AudioFormat format;
    format.sampleRate = self->m_rate;
    format.channels = self->m_channels;
    const std::size_t frameBytes = 4u * std::size_t(self->m_channels);
    const void *bytes = nullptr;
    std::size_t n = 0;
    // This is the time of the first unread frame. Without one nothing is taken from the stream, so
    // the samples stay queued for a later read.
    const auto time = self->m_clock.readIndexTime(s, self->m_rate, frameBytes);
    if (!time)
        return;
    const std::chrono::nanoseconds start = *time;
    std::optional<std::chrono::nanoseconds> step = self->m_clock.takeStepStart();
    qint64 framesRead = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0)
            return;
        // Whole frames only. A hole (the server lost data) delivers nothing, but its
        // time passes: the mixer fills it with silence by the next buffer's time.
        const qsizetype frames = qsizetype(n / frameBytes);
        if (bytes && frames > 0 && self->m_onBuffer) {
            // Computed from the running total, so rounding does not add up over the fragments: at
            // 48000 Hz, a fragment after 960 frames starts 20000000 ns after the first.
            const auto at = start + std::chrono::nanoseconds(framesRead * 1000000000 / self->m_rate);
            self->m_onBuffer(
                AudioBufferView::interleaved(format, bytes, frames)
                    .withCaptureTime(at)
                    .withStepStart(std::exchange(step, std::nullopt).value_or(std::chrono::nanoseconds(0))));
        }
        framesRead += frames;
        self->m_clock.count(frames);
        // The view handed out above points into the server's fragment without a copy, so the
        // fragment may be dropped only after the callback has returned.
        pa_stream_drop(s);
    }
}
