#include "recording/EchoCancellingInput.h"

#include <QLoggingCategory>
#include <memory>
#include <optional>
#include <pulse/pulseaudio.h>
#include <utility>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "platform/PulseConnection.h"
#include "recording/RecordingLog.h"

namespace {

// What the canceller is told about the path from the far end to the microphone. The
// delay-agnostic mode finds the real value itself; this is only its starting point.
constexpr int assumedDelayMs = 40;
// Canceller frames per capture fragment.
constexpr int fragmentFrames = 2;
// Far-end audio the microphone has not caught up with yet; older audio is dropped.
constexpr std::size_t maxFarSamples = EchoCancellingInput::sampleRate / 5;

struct Lookup
{
    const PulseConnection *connection;
    bool found = false;
    uint32_t index = PA_INVALID_INDEX;
    QString name;
};

void signalLoop(Lookup *q, int eol)
{
    if (eol != 0)
        q->connection->signal();
}

std::unique_ptr<webrtc::AudioProcessing> makeCanceller(QString *problem)
{
    // Tuned for the near end talking over the far end with no echo in the room (a
    // headset-less call with the speakers low): the extended filter and the higher
    // suppression levels read the user's voice as residual echo while the other side
    // talks and took 3-4 dB off it; the standard filter at low suppression keeps it
    // within a dB and still takes the echo out by well over 20 dB. The delay-agnostic
    // mode finds the path from the loudspeaker to the microphone itself.
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(false));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm) {
        *problem = QStringLiteral("audio processing could not be created");
        return nullptr;
    }
    int status = apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->echo_cancellation()->enable_drift_compensation(false);
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->echo_cancellation()->Enable(true);
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->high_pass_filter()->Enable(true);
    // Moderate noise suppression costs ~0.3 dB of speech; the low level costs more (~1 dB).
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->noise_suppression()->Enable(true);
    if (status != webrtc::AudioProcessing::kNoError) {
        *problem = QStringLiteral("error %1 while setting up echo cancellation").arg(status);
        return nullptr;
    }
    return apm;
}
}

EchoCancellingInput::EchoCancellingInput() = default;

EchoCancellingInput::~EchoCancellingInput()
{
    stop();
}

EchoCancellingInput::Started EchoCancellingInput::make(const QString &source, OnBuffer onBuffer,
                                                       OnConfigurationChange onConfigurationChange)
{
    const QString op = QStringLiteral("Starting the microphone");
    if (source.isEmpty())
        return {nullptr, RecorderError::noInput, std::nullopt};

    std::shared_ptr<EchoCancellingInput> input(new EchoCancellingInput);
    input->m_onBuffer = std::move(onBuffer);
    input->m_onChange = std::move(onConfigurationChange);

    QString problem;
    input->m_apm = makeCanceller(&problem);
    if (!input->m_apm)
        qCCritical(lcRecorder).noquote() << "voice processing unavailable:" << problem;
    input->m_formatDescription =
        input->m_apm ? QStringLiteral("1ch 48000Hz voice processing") : QStringLiteral("1ch 48000Hz");

    input->m_connection = std::make_unique<PulseConnection>("brevanto-aec");
    if (auto error = input->m_connection->connect(op))
        return {nullptr, std::nullopt, error};
    PulseConnection &c = *input->m_connection;
    PulseConnection::Lock lock(c);

    Lookup mic{&c};
    const QByteArray sourceName = source.toUtf8();
    c.await(pa_context_get_source_info_by_name(
        c.context(), sourceName.constData(),
        [](pa_context *, const pa_source_info *i, int eol, void *data) {
            auto *q = static_cast<Lookup *>(data);
            if (eol == 0 && i && i->sample_spec.channels > 0 && i->sample_spec.rate > 0) {
                q->found = true;
                q->index = i->index;
            }
            signalLoop(q, eol);
        },
        &mic));
    if (!mic.found) {
        qCWarning(lcRecorder).noquote() << "microphone" << source << "has no input stream";
        return {nullptr, RecorderError::noInput, std::nullopt};
    }
    input->m_sourceIndex = mic.index;

    input->m_near = input->openStream("Microphone", source, false);
    if (!input->m_near) {
        // Torn down by the destructor once the loop's lock is released: stopping the
        // loop while holding it would never return.
        return {nullptr, std::nullopt, AudioSystemError{op, -c.lastError()}};
    }
    // The far end is best effort: without an output there is no echo to take out.
    input->followDefaultOutput();

    pa_context_set_subscribe_callback(
        c.context(),
        [](pa_context *, pa_subscription_event_type_t t, uint32_t idx, void *data) {
            auto *self = static_cast<EchoCancellingInput *>(data);
            const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && idx == self->m_sourceIndex
                && type == PA_SUBSCRIPTION_EVENT_REMOVE)
                self->reportChange();
            else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
                self->followDefaultOutput();
        },
        input.get());
    if (pa_operation *o = pa_context_subscribe(
            c.context(), pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
            nullptr))
        pa_operation_unref(o);

    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(input->m_near);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state))
            return {nullptr, std::nullopt, AudioSystemError{op, -c.lastError()}};
        c.wait();
    }
    input->m_running = true;
    return {std::move(input), std::nullopt, std::nullopt};
}

pa_stream *EchoCancellingInput::openStream(const char *name, const QString &device, bool movable)
{
    // Mono at 48 kHz whatever the device: the server converts, and the canceller
    // wants both ends in one format.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(sampleRate), 1};
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    pa_proplist *props = makeOwnProplist(name);
    pa_stream *s = pa_stream_new_with_proplist(m_connection->context(), name, &spec, &map, props);
    pa_proplist_free(props);
    if (!s)
        return nullptr;
    const bool near = !movable;
    (near ? m_nearClock : m_farClock) = CaptureClock();
    // Its fragments are short already: on PipeWire a step of the microphone's
    // samples is seen at the next read, as for a plain microphone (DeviceInput).
    if (near && !m_connection->onPulseAudio())
        m_nearClock.askAtEveryRead();
    pa_stream_set_read_callback(s, near ? &onNearRead : &onFarRead, this);
    pa_stream_set_state_callback(s, &onStreamState, this);
    pa_buffer_attr attr{};
    attr.maxlength = UINT32_MAX;
    // The canceller pairs each 10 ms of the microphone with what played up to then,
    // so the two streams may come apart by up to a fragment: small ones. Two
    // canceller frames stay well inside the echo's own delay (the output's latency
    // and the room) and wake the thread half as often as one.
    attr.fragsize = uint32_t(fragmentFrames * frameSamples * sizeof(float));
    attr.tlength = attr.prebuf = attr.minreq = UINT32_MAX;
    const auto flags = captureStreamFlags(movable);
    const QByteArray dev = device.toUtf8();
    if (pa_stream_connect_record(s, dev.constData(), &attr, flags) < 0) {
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
        return nullptr;
    }
    return s;
}

void EchoCancellingInput::followDefaultOutput()
{
    // Runs with the loop's lock held: at set-up, or on the loop's thread.
    pa_operation *o = pa_context_get_server_info(
        m_connection->context(),
        [](pa_context *c, const pa_server_info *i, void *data) {
            auto *self = static_cast<EchoCancellingInput *>(data);
            if (self->m_stopping || !i || !i->default_sink_name)
                return;
            const QString sink = QString::fromUtf8(i->default_sink_name);
            if (sink == self->m_defaultSink)
                return;
            self->m_defaultSink = sink;
            pa_operation *o = pa_context_get_sink_info_by_name(
                c, i->default_sink_name,
                [](pa_context *c, const pa_sink_info *i, int eol, void *data) {
                    auto *self = static_cast<EchoCancellingInput *>(data);
                    if (eol != 0 || !i || !i->monitor_source_name || self->m_stopping)
                        return;
                    const QString monitor = QString::fromUtf8(i->monitor_source_name);
                    if (self->m_far) {
                        qCInfo(lcRecorder).noquote() << "echo reference follows the output to" << monitor;
                        if (pa_operation *o = pa_context_move_source_output_by_name(
                                c, pa_stream_get_index(self->m_far), i->monitor_source_name, nullptr, nullptr))
                            pa_operation_unref(o);
                    } else {
                        self->m_far = self->openStream("Echo reference", monitor, true);
                        if (!self->m_far)
                            qCWarning(lcRecorder).noquote() << "no echo reference from" << monitor;
                    }
                },
                self);
            if (o)
                pa_operation_unref(o);
        },
        this);
    if (o)
        pa_operation_unref(o);
}

void EchoCancellingInput::stop()
{
    if (!m_connection)
        return;
    {
        PulseConnection::Lock lock(*m_connection);
        m_stopping = true;
        pa_context_set_subscribe_callback(m_connection->context(), nullptr, nullptr);
        for (pa_stream **s : {&m_near, &m_far}) {
            if (!*s)
                continue;
            pa_stream_set_read_callback(*s, nullptr, nullptr);
            pa_stream_set_state_callback(*s, nullptr, nullptr);
            pa_stream_disconnect(*s);
            pa_stream_unref(*s);
            *s = nullptr;
        }
    }
    m_connection.reset();
}

void EchoCancellingInput::settleTail()
{
    if (!m_connection)
        return;
    PulseConnection &c = *m_connection;
    PulseConnection::Lock lock(c);
    if (m_stopping || !c.awaitTimingReport(m_near))
        return;
    if (m_stopping) // asked while the report was awaited
        return;
    m_nearClock.settleTail(m_near, sampleRate, sizeof(float));
    const std::optional<std::chrono::nanoseconds> step = m_nearClock.takeStepStart();
    if (!step)
        return;
    // The clock counts what was read; what waits in the queue for a whole canceller
    // frame comes before that, and goes out next at the new times.
    m_nearHeadTime = m_nearClock.steady(std::nullopt, sampleRate)
                     - std::chrono::nanoseconds(qint64(m_nearFifo.size()) * 1000000000 / sampleRate);
    // A step followed at the last read and not handed on yet began earlier: everything
    // from there on came at the old times.
    const std::chrono::nanoseconds from = m_nearStepStart.count() > 0 ? std::min(m_nearStepStart, *step) : *step;
    m_nearStepStart = std::chrono::nanoseconds(0);
    if (!m_onBuffer)
        return;
    const AudioFormat format{sampleRate, 1, AudioFormat::SampleType::Float32, false};
    m_onBuffer(AudioBufferView::planar(format, nullptr, 0).withCaptureTime(m_nearHeadTime).withStepStart(from));
}

void EchoCancellingInput::reportChange()
{
    // A start that fails says so itself; only a running capture reports changes.
    if (m_stopping || !m_running || m_changeReported.exchange(true))
        return;
    qCInfo(lcRecorder) << "microphone changed or went away";
    if (m_onChange)
        m_onChange();
}

void EchoCancellingInput::onStreamState(pa_stream *s, void *data)
{
    auto *self = static_cast<EchoCancellingInput *>(data);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        if (s == self->m_near) {
            self->reportChange();
        } else if (s == self->m_far && !self->m_stopping) {
            // The output went away with its monitor; the next default output brings a new one.
            pa_stream_set_read_callback(s, nullptr, nullptr);
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_unref(s);
            self->m_far = nullptr;
            self->m_defaultSink.clear();
            self->followDefaultOutput();
        }
    }
    self->m_connection->signal();
}

namespace {
// sink(samples or null for a hole, count, capture time of the first sample); `step`
// gets where the clock's times stepped, when they just did.
template<typename Sink>
void readAll(pa_stream *s, CaptureClock &clock, Sink sink, std::optional<std::chrono::nanoseconds> *step = nullptr)
{
    const void *bytes = nullptr;
    std::size_t n = 0;
    const auto time = clock.readIndexTime(s, EchoCancellingInput::sampleRate, sizeof(float));
    if (!time)
        return;
    if (step)
        *step = clock.takeStepStart();
    const std::chrono::nanoseconds start = *time;
    qint64 read = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0)
            return;
        const std::size_t count = n / sizeof(float);
        sink(static_cast<const float *>(bytes), count,
             start + std::chrono::nanoseconds(read * 1000000000 / EchoCancellingInput::sampleRate));
        read += qint64(count);
        clock.count(qint64(count));
        pa_stream_drop(s);
    }
}
}

void EchoCancellingInput::onFarRead(pa_stream *s, size_t, void *data)
{
    auto *self = static_cast<EchoCancellingInput *>(data);
    readAll(s, self->m_farClock, [self](const float *samples, std::size_t count, std::chrono::nanoseconds) {
        auto &fifo = self->m_farFifo;
        if (samples)
            fifo.insert(fifo.end(), samples, samples + count);
        else
            fifo.insert(fifo.end(), count, 0.0f);
        if (fifo.size() > maxFarSamples)
            fifo.erase(fifo.begin(), fifo.end() - std::ptrdiff_t(maxFarSamples));
    });
}

void EchoCancellingInput::onNearRead(pa_stream *s, size_t, void *data)
{
    auto *self = static_cast<EchoCancellingInput *>(data);
    std::optional<std::chrono::nanoseconds> step;
    readAll(
        s, self->m_nearClock,
        [self, &step](const float *samples, std::size_t count, std::chrono::nanoseconds at) {
            auto &fifo = self->m_nearFifo;
            if (fifo.empty()) {
                self->m_nearHeadTime = at;
            } else if (step) {
                // The times stepped: what waits in the queue runs on into this read.
                self->m_nearHeadTime = at - std::chrono::nanoseconds(qint64(fifo.size()) * 1000000000 / sampleRate);
            }
            if (step)
                self->m_nearStepStart = *std::exchange(step, std::nullopt);
            // A hole (the server lost data) goes on as silence: the time of what follows stays right.
            if (samples)
                fifo.insert(fifo.end(), samples, samples + count);
            else
                fifo.insert(fifo.end(), count, 0.0f);
        },
        &step);
    self->process();
}

void EchoCancellingInput::deliver(const float *samples, int count)
{
    if (!m_onBuffer || count <= 0)
        return;
    const AudioFormat format{sampleRate, 1, AudioFormat::SampleType::Float32, false};
    const void *planes[1] = {samples};
    m_onBuffer(AudioBufferView::planar(format, planes, count)
                   .withCaptureTime(m_nearHeadTime)
                   .withStepStart(std::exchange(m_nearStepStart, std::chrono::nanoseconds(0))));
}

void EchoCancellingInput::process()
{
    const webrtc::StreamConfig config(sampleRate, 1, false);
    std::size_t nearUsed = 0;
    std::size_t farUsed = 0;
    while (m_nearFifo.size() - nearUsed >= std::size_t(frameSamples)) {
        const float *nearFrame = m_nearFifo.data() + nearUsed;
        const float *planes[1] = {nearFrame};
        if (m_apm) {
            // Everything the output played so far goes in before the microphone frame
            // that may carry its echo.
            float reverseOut[frameSamples];
            while (m_farFifo.size() - farUsed >= std::size_t(frameSamples)) {
                const float *far[1] = {m_farFifo.data() + farUsed};
                float *farDest[1] = {reverseOut};
                m_apm->ProcessReverseStream(far, config, config, farDest);
                farUsed += frameSamples;
            }
            float *dest[1] = {m_out};
            m_apm->set_stream_delay_ms(assumedDelayMs);
            if (m_apm->ProcessStream(planes, config, config, dest) == webrtc::AudioProcessing::kNoError)
                planes[0] = m_out;
        }
        // No make-up gain: without echo the processing keeps the level of speech
        // (~0.3 dB under, ~0.7 dB while the far end talks; see MicrophoneCaptureTest).
        deliver(planes[0], frameSamples);
        nearUsed += frameSamples;
        m_nearHeadTime += std::chrono::nanoseconds(qint64(frameSamples) * 1000000000 / sampleRate);
    }
    m_nearFifo.erase(m_nearFifo.begin(), m_nearFifo.begin() + std::ptrdiff_t(nearUsed));
    m_farFifo.erase(m_farFifo.begin(), m_farFifo.begin() + std::ptrdiff_t(farUsed));
}
