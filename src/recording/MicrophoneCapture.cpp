/*
 * Runs one microphone capture at a time and reports to its owner whether opening it worked. A
 * start passes through a rate limit, then hands the set-up to the audio-control queue and waits
 * there for an outcome made of plain values. The object's own state stays with the caller, while
 * the inputs live in a shared engine that only queued work touches. A generation number ties the
 * two sides together: each start and stop raises it, so a result or change notice from an older
 * start can be recognised and dropped.
 */
#include "recording/MicrophoneCapture.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

#include "platform/AudioControlQueue.h"
#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "recording/AudioGate.h"
#include "recording/DeviceInput.h"
#include "recording/EchoCancellingInput.h"
#include "recording/InputDeviceList.h"
#include "recording/RecorderFailure.h"
#include "recording/RecordingLog.h"
#include "service/L10n.h"
#include "service/TransportError.h"

QString MicrophoneCapture::RestartingTooOften::localizedDescription() const
{
    return localized(u"No microphone is available.");
}

// The capture machinery; touched only on the audio-control queue. At most one
// of the two inputs runs.
struct MicrophoneCapture::Engine
{
    // What set-up hands back across the queue. Failures travel as values, and start() turns them
    // into exceptions; with both errors empty the input is running.
    struct Outcome
    {
        QString device;
        std::optional<QString> deviceName;
        QString formatDescription;
        std::optional<RecorderError> recorderError;
        std::optional<AudioSystemError> audioError;
    };

    std::shared_ptr<DeviceInput> deviceInput;
    std::shared_ptr<EchoCancellingInput> echoInput;

    Outcome start(bool voiceProcessing, AudioSystem *audio, const OnBuffer &onBuffer,
                  const OnConfigurationChange &onChange)
    {
        // Clearing both inputs first keeps at most one alive, even when voice processing changed
        // since the last start.
        stop();
        Outcome outcome;
        const QString target = selectedMicrophone(audio);
        outcome.device = target;
        if (const AudioDevice *source = audio->snapshot()->sourceNamed(target);
            source && !source->description.isEmpty())
            outcome.deviceName = source->description;
        if (target.isEmpty()) {
            // No microphone at all: neither way has anything to open.
            qCWarning(lcRecorder) << "no microphone to start";
            outcome.recorderError = RecorderError::noInput;
            return outcome;
        }
        // A failed echo-cancelling input is reported as it is, with no fall back to the plain one.
        if (voiceProcessing) {
            auto started = EchoCancellingInput::make(target, onBuffer, onChange);
            outcome.recorderError = started.recorderError;
            outcome.audioError = started.audioError;
            if (started.input) {
                outcome.formatDescription = started.input->formatDescription();
                echoInput = std::move(started.input);
            }
            return outcome;
        }
        auto started = DeviceInput::make(target, onBuffer, onChange);
        outcome.recorderError = started.recorderError;
        outcome.audioError = started.audioError;
        if (started.input) {
            outcome.formatDescription = started.input->formatDescription();
            deviceInput = std::move(started.input);
        }
        return outcome;
    }

    void settleTail()
    {
        if (deviceInput)
            deviceInput->settleTail();
        if (echoInput)
            echoInput->settleTail();
    }

    void stop()
    {
        if (deviceInput) {
            deviceInput->stop();
            deviceInput.reset();
        }
        if (echoInput) {
            echoInput->stop();
            echoInput.reset();
        }
    }
};

MicrophoneCapture::MicrophoneCapture(Clock *clock, AudioSystem *audio, QObject *parent)
    : QObject(parent), m_clock(clock ? clock : Clock::system()), m_audio(audio ? audio : AudioSystem::shared()),
      m_engine(std::make_shared<Engine>())
{}

MicrophoneCapture::~MicrophoneCapture()
{
    stop();
}

// Completes once the input is open, or throws. The previous capture is stopped before the limit is
// checked, so a refused start leaves no microphone running.
QCoro::Task<> MicrophoneCapture::start(OnBuffer onBuffer, OnConfigurationChange onConfigurationChange)
{
    stop();

    // A refused attempt counts too, so a loop of failing restarts stays refused.
    const auto now = m_clock->monotonicNow();
    // An entry exactly startWindow old is already dropped.
    m_recentStarts.removeIf([&](std::chrono::milliseconds at) { return now - at >= startWindow; });
    m_recentStarts.append(now);
    if (m_recentStarts.size() > maxStartsInWindow)
        throw RestartingTooOften();

    // Taken after stop() raised it: if this start holds 5, a later stop() makes it 6 and this one
    // ends as cancelled.
    const quint64 snapshot = m_generation;
    auto gate = std::make_shared<AudioGate>();
    m_gate = gate;

    // The gate belongs to this start alone, so closing it later leaves the next start's buffers
    // untouched.
    OnBuffer gated = [gate, onBuffer = std::move(onBuffer)](const AudioBufferView &buffer) {
        gate->pass([&] { onBuffer(buffer); });
    };
    QPointer<MicrophoneCapture> self(this);
    // Queued to the application's thread, so a stop may come before delivery; the generation is
    // therefore compared on arrival.
    OnConfigurationChange changed = [self, snapshot, onConfigurationChange = std::move(onConfigurationChange)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, snapshot, onConfigurationChange] {
                if (self && self->m_generation == snapshot && onConfigurationChange)
                    onConfigurationChange();
            },
            Qt::QueuedConnection);
    };

    auto engine = m_engine;
    const bool voiceProcessing = m_voiceProcessing;
    AudioSystem *audio = m_audio;
    // A named task: temporaries inside a co_await expression are not safe with g++ 12.
    auto setUp = AudioControlQueue::run([engine, voiceProcessing, audio, gated, changed] {
        return engine->start(voiceProcessing, audio, gated, changed);
    });
    const Engine::Outcome outcome = co_await std::move(setUp);

    // Overtaken: the stop that did it is queued behind this set-up and tears it down.
    if (!self || self->m_generation != snapshot)
        throw CancellationError();
    if (outcome.recorderError)
        throw RecorderFailure(*outcome.recorderError);
    if (outcome.audioError)
        throw RecorderFailure(*outcome.audioError);
    // Reached only on success; after a failure these keep their earlier values.
    m_device = outcome.device;
    m_deviceName = outcome.deviceName;
    m_formatDescription = outcome.formatDescription;
}

void MicrophoneCapture::stop()
{
    ++m_generation;
    if (m_gate) {
        m_gate->close();
        m_gate.reset();
    }
    // The lambda shares ownership of the engine, so teardown still works when the destructor
    // queued it.
    runOnAudioControlQueue([engine = m_engine] { engine->stop(); });
}

// Await this before stop(), which discards the inputs it settles. Generation and gate stay as they
// are.
QCoro::Task<> MicrophoneCapture::settleTail()
{
    auto engine = m_engine;
    auto settling = AudioControlQueue::run([engine] { engine->settleTail(); });
    co_await std::move(settling);
}
