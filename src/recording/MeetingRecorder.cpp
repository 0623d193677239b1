#include "recording/MeetingRecorder.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QCoro/QCoroFuture>
#include <algorithm>
#include <cerrno>
#include <pulse/def.h>

#include "platform/AudioControlQueue.h"
#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "platform/CrashReporter.h"
#include "platform/PulseConnection.h"
#include "platform/SleepInhibitor.h"
#include "platform/UserDefaults.h"
#include "recording/AudioGate.h"
#include "recording/AudioMixer.h"
#include "recording/AutoStop.h"
#include "recording/ChunkWriter.h"
#include "recording/InputDeviceList.h"
#include "recording/MeetingRecorderSupervision.h"
#include "recording/MicrophoneCapture.h"
#include "recording/RecorderFailure.h"
#include "recording/RecordingLog.h"
#include "recording/SilenceMonitor.h"
#include "recording/SpeechDetector.h"
#include "recording/SystemAudioTap.h"
#include "service/APIError.h"
#include "service/CalendarRecords.h"
#include "service/L10n.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"

namespace {

// What the chunk writer's failure asks of the user, by its errno: a read-only
// disk or a missing permission is not cured by freeing space.
const char *writeFailedText(int error)
{
    switch (error) {
    case EROFS:
        return "The audio couldn't be saved: the disk is read-only. Make it writable and resume.";
    case EACCES:
    case EPERM:
        return "The audio couldn't be saved: there's no permission to write to the recordings folder. "
               "Fix the permissions and resume.";
    default:
        return "The audio couldn't be saved. Is the disk full? Free up space and resume.";
    }
}
const char *const tapFailedText = "The meeting audio can't be recorded, only your microphone.";
const char *const microphoneAwayText =
    "The microphone isn't available. The meeting audio is still being recorded; trying the microphone again.";

// Runs on the main thread soon; callbacks of capture and writer threads hop with it.
template<typename Work> void onMainThread(Work work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

}

MeetingRecorder::MeetingRecorder(UploadQueue *queue, QObject *parent) : MeetingRecorder(queue, Options{}, parent) {}

MeetingRecorder::MeetingRecorder(UploadQueue *queue, Options options, QObject *parent)
    : QObject(parent), m_queue(queue), m_clock(options.clock ? options.clock : Clock::system()),
      m_audio(options.audio ? options.audio : AudioSystem::shared()), m_sleepInhibitor(options.sleepInhibitor),
      m_microphone(std::make_unique<MicrophoneCapture>(m_clock, m_audio))
{
    QPointer<MeetingRecorder> self(this);
    m_speech = std::make_shared<SpeechDetector>([self] {
        onMainThread([self] {
            if (self && self->m_state == State::recording)
                self->setLastSpeechAt(self->m_clock->wallNow());
        });
    });
    m_mixer = makeMixer(false);
    m_silence = std::make_shared<SilenceMonitor>(microphoneSilenceSeconds, [self](bool silent) {
        qCInfo(lcRecorder) << "microphone silent:" << silent;
        onMainThread([self, silent] {
            if (self)
                self->setMicrophoneSilent(silent);
        });
    });
    m_systemSilence = std::make_shared<SilenceMonitor>(systemSilenceSeconds, [self](bool silent) {
        qCInfo(lcRecorder) << "system audio silent:" << silent;
        onMainThread([self, silent] {
            if (!self)
                return;
            self->setSystemTapSilent(silent);
            self->m_supervision->checkSystemAudioBlocked();
        });
    });

    MeetingRecorderSupervision::Operations operations;
    operations.tick = [this](std::chrono::milliseconds now) {
        const double running = m_takeStartedAt ? double((now - *m_takeStartedAt).count()) / 1000.0 : 0.0;
        setElapsed(m_accumulated + running);
        // Spans that no capture delivers (the sound server restarting) become silence in time.
        if (m_state == State::recording)
            m_mixer->pump();
    };
    operations.systemTap = [this] { return m_systemTap; };
    operations.startSystemTap = [this] { startSystemTap(); };
    operations.startMicrophone = [this] { return startMicrophone(); };
    operations.microphoneInUse = [this] { return m_microphoneTarget.value_or(m_microphone->device()); };
    operations.microphoneAway = [this](bool away) { microphoneAway(away); };
    operations.setSystemAudioBlocked = [this](bool blocked) { setSystemAudioBlocked(blocked); };
    m_supervision = std::make_unique<MeetingRecorderSupervision>(*this, std::move(operations), m_clock, m_audio);
    // The texts are looked up when read; a new language changes what they read.
    connect(L10n::shared(), &L10n::codeChanged, this, [this] {
        if (!m_errorKey.isEmpty())
            Q_EMIT errorMessageChanged();
        if (!m_systemAudioWarningKey.isEmpty())
            Q_EMIT systemAudioWarningChanged();
        if (!m_microphoneWarningKey.isEmpty())
            Q_EMIT microphoneWarningChanged();
    });
    // A take's call tap finds its connection to the sound server made: connecting at
    // Record, it missed the first tens of milliseconds of the meeting, and the
    // microphone, set up behind it, as many more.
    runOnAudioControlQueue(&PulseConnection::prepareSpares);
}

MeetingRecorder::~MeetingRecorder()
{
    // Its clock and restarts end with it: nothing of the recording may move from here on.
    m_supervision.reset();
    stopSystemTap();
    m_microphone->stop();
    setKeepAwake(false);
}

std::shared_ptr<AudioMixer> MeetingRecorder::makeMixer(bool stereo)
{
    QPointer<MeetingRecorder> self(this);
    auto speech = m_speech;
    return std::make_shared<AudioMixer>(
        stereo,
        [self, shown = m_levelsShown](AudioMixer::Source source, float level) {
            if (!shown->load(std::memory_order_relaxed))
                return;
            onMainThread([self, source, level] {
                if (!self || self->m_state != State::recording || self->m_levelViewers == 0)
                    return;
                if (source == AudioMixer::Source::System)
                    self->setSystemLevel(level);
                else
                    self->setMicrophoneLevel(level);
            });
        },
        [speech](const AudioBlockPtr &block) { speech->analyze(block); });
}

// --- start, takes, pause, resume, stop ---

namespace {

// How the start of a take ended: `gone` when the recorder was destroyed
// meanwhile (then nothing of it may be touched), else its failure, if any.
struct TakeStart
{
    bool gone = false;
    std::exception_ptr failure;
};

// Awaits a take's start. A failure of a recorder that is gone is thrown on.
QCoro::Task<TakeStart> awaitTake(QCoro::Task<> take, QPointer<QObject> recorder)
{
    TakeStart result;
    try {
        co_await std::move(take);
    } catch (...) {
        result.failure = std::current_exception();
    }
    if (!recorder) {
        if (result.failure)
            std::rethrow_exception(result.failure);
        result.gone = true;
    }
    co_return result;
}

}

QCoro::Task<> MeetingRecorder::start(QString language, std::optional<CallApp> app, std::optional<CalendarEvent> event)
{
    if (m_state != State::idle || m_startingTake || m_queue->userId().isEmpty())
        co_return;
    const Moment pressed = now();
    const QString userId = m_queue->userId();
    // This desktop asks no permission for the microphone: access stands when there is one.
    if (inputDevices(m_audio).isEmpty())
        throw RecorderFailure(RecorderError::noInput);

    const bool separate = UserDefaults::betaSeparateTracks().value();
    m_mixer = makeMixer(separate);
    m_separateTracks = separate;
    std::optional<QString> channels;
    if (separate) {
        const bool headphones = outputIsHeadphones(m_audio);
        m_microphone->setVoiceProcessing(!headphones);
        qCInfo(lcRecorder).noquote() << QStringLiteral("echo cancellation %1 (%2)")
                                            .arg(headphones ? u"off" : u"on", headphones ? u"headphones" : u"speakers");
        channels = QStringLiteral("room_remote");
    } else {
        // Mixed into one channel, the call is in the recording anyway.
        m_microphone->setVoiceProcessing(false);
    }

    std::optional<UploadQueue::Event> queueEvent;
    if (event)
        queueEvent = UploadQueue::Event{event->id, event->title};
    setCallApp(app);
    m_take = -1;
    m_accumulated = 0;
    m_takeStartedAt.reset();
    setElapsed(0);
    setErrorKey({});
    m_startingTake = true;

    // The recording is registered (its folder and record written, some tens of
    // milliseconds on a busy disk) once the captures have been asked for: asked for
    // after it, they missed that much more of the meeting.
    std::function<void()> begin = [this, language, userId, queueEvent, channels] {
        const LocalRecording recording = m_queue->begin(language, userId, queueEvent, channels);
        setRecordingId(recording.id);
        m_queue->setActiveRecordingId(recording.id);
    };
    QPointer<UploadQueue> queue(m_queue);
    auto starting = startTake(pressed, std::move(begin));
    const TakeStart take = co_await awaitTake(std::move(starting), this);
    if (take.gone)
        co_return;
    m_startingTake = false;
    if (take.failure) {
        m_stopWhenStarted = false;
        if (queue && !m_recordingId.isNull())
            queue->finish(m_recordingId, 0);
        setRecordingId({});
        std::rethrow_exception(take.failure);
    }
    setState(State::recording);
    setKeepAwake(true);
    m_supervision->startClock();
    crashReporter().info(QStringLiteral("recording started"),
                         {{QStringLiteral("source"), app ? app->rawValue() : QStringLiteral("system")}});
    if (!queue || queue->userId() != userId)
        m_stopWhenStarted = true;
    afterStart();
}

MeetingRecorder::Moment MeetingRecorder::now() const
{
    return Moment{steadyNow(), m_clock->monotonicNow()};
}

QCoro::Task<> MeetingRecorder::startTake(Moment at, std::function<void()> beginRecording)
{
    QPointer<MeetingRecorder> self(this);
    if (m_takeClosed.isValid() && !m_takeClosed.isFinished()) {
        // The last take still hands over its last moments; its captures (the
        // microphone among them) stop before this take starts its own.
        QFuture<void> closing = m_takeClosed;
        co_await closing;
        if (!self)
            co_return;
    }
    if (!beginRecording && m_recordingId.isNull())
        co_return;
    ++m_take;
    m_writerFailedWhileStarting = false;
    const int take = m_take;

    auto mixer = m_mixer;
    // Both captures are asked for at once, the call's first: its set-up returns as
    // soon as its streams are asked for, where the microphone's waits until its
    // stream runs (some tens of milliseconds). Started only once the microphone
    // runs, the call tap left the call's first tens of milliseconds out. They are
    // asked for before the take's encoder is made (the first one loads FFmpeg, some
    // tens of milliseconds): a capture holds what was said only from the moment its
    // stream runs. Their first samples arrive a fragment or more after their streams
    // run, after the writer is attached; anything earlier would be dropped and its
    // span left silent, as when they are asked for later.
    qCDebug(lcRecorder) << "take" << take << "asks for its captures" << double((steadyNow() - at.steady).count()) / 1e6
                        << "ms after it began";
    startSystemTap();
    auto microphone = startMicrophone();
    if (beginRecording)
        beginRecording();

    ChunkWriter::Callbacks callbacks;
    callbacks.onChunk = [self](const ChunkWriter::Chunk &) {
        onMainThread([self] {
            if (self)
                self->m_queue->kick();
        });
    };
    callbacks.onFailure = [self, take](int error) {
        onMainThread([self, take, error] {
            if (self)
                self->writerFailed(take, error);
        });
    };
    auto writer = ChunkWriter::create(take, mixer->channels(), RecordingFolder::path(m_queue->root(), m_recordingId),
                                      std::move(callbacks));
    std::exception_ptr failure;
    if (writer) {
        // The take's clock starts when it was asked for: its file holds every moment
        // from then to its end, silent where no capture delivers (the microphone still
        // starting, an outage).
        mixer->setWriter(writer, at.steady);
    } else {
        failure = std::make_exception_ptr(RecorderFailure(RecorderError::encoderUnavailable));
    }
    try {
        co_await std::move(microphone);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure) {
        if (self) {
            stopSystemTap();
            mixer->setActive(AudioMixer::Source::System, false);
            if (!writer) {
                m_microphone->stop();
                mixer->setActive(AudioMixer::Source::Microphone, false);
            }
        }
        // The take keeps its number; whatever reached its writer is closed properly.
        co_await mixer->finishWriter();
        std::rethrow_exception(failure);
    }
    if (!self)
        co_return;
    m_writer = writer;
    m_takeStartedAt = at.monotonic;
    // The next take's in place of the one this one took, behind its own set-up.
    runOnAudioControlQueue(&PulseConnection::prepareSpares);
}

QCoro::Task<> MeetingRecorder::startMicrophone()
{
    auto mixer = m_mixer;
    auto silence = m_silence;
    mixer->setActive(AudioMixer::Source::Microphone, true);
    silence->reset();
    const QString target = selectedMicrophone(m_audio);
    m_microphoneTarget = target;

    QPointer<MeetingRecorder> self(this);
    std::exception_ptr failure;
    // Named handlers and task: temporaries inside a co_await expression are not safe with g++ 12.
    MicrophoneCapture::OnBuffer onBuffer = [mixer, silence](const AudioBufferView &buffer) {
        silence->feed(buffer);
        mixer->append(buffer, AudioMixer::Source::Microphone);
    };
    MicrophoneCapture::OnConfigurationChange onChange = [self] {
        if (self)
            self->restartMicrophone();
    };
    try {
        auto starting = m_microphone->start(std::move(onBuffer), std::move(onChange));
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || (failure && isCancellation(failure))) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    if (!failure) {
        setMicrophoneName(m_microphone->deviceName());
        qCInfo(lcRecorder).noquote() << QStringLiteral("microphone started: %1 %2")
                                            .arg(m_microphone->deviceName().value_or(QStringLiteral("?")),
                                                 m_microphone->formatDescription());
        co_return;
    }
    QString reason;
    try {
        std::rethrow_exception(failure);
    } catch (const MicrophoneCapture::RestartingTooOften &) {
        reason = QStringLiteral("restarting too often");
    } catch (const std::exception &e) {
        reason = QString::fromUtf8(e.what());
    } catch (...) {
        reason = QStringLiteral("unknown error");
    }
    const auto snapshot = m_audio->snapshot();
    const AudioDevice *device = snapshot->sourceNamed(target);
    qCCritical(lcRecorder).noquote() << QStringLiteral("microphone failed to start on %1 (%2): %3")
                                            .arg(device && !device->description.isEmpty() ? device->description
                                                                                          : QStringLiteral("?"),
                                                 target.isEmpty() ? QStringLiteral("none") : target, reason);
    mixer->setActive(AudioMixer::Source::Microphone, false);
    std::rethrow_exception(failure);
}

void MeetingRecorder::startSystemTap()
{
    stopSystemTap();
    auto gate = std::make_shared<AudioGate>();
    m_systemTapGate = gate;
    m_mixer->setActive(AudioMixer::Source::System, true);
    runSystemTapStart(gate, m_callApp);
}

QCoro::Task<> MeetingRecorder::runSystemTapStart(std::shared_ptr<AudioGate> gate, std::optional<CallApp> app)
{
    auto mixer = m_mixer;
    auto silence = m_systemSilence;
    QPointer<MeetingRecorder> self(this);
    const auto target = app ? SystemAudioTap::Target::forApp(*app) : SystemAudioTap::Target::everything();
    auto delivered = m_supervision->systemTapStarting();
    SystemAudioTap::OnBuffer onBuffer = [gate, mixer, silence, delivered](const AudioBufferView &buffer) {
        gate->pass([&] {
            if (!buffer.isEmpty())
                delivered->store(true, std::memory_order_relaxed);
            silence->feed(buffer);
            mixer->append(buffer, AudioMixer::Source::System);
        });
    };
    auto starting = SystemAudioTap::start(target, std::move(onBuffer));
    SystemAudioTap::Started started = co_await std::move(starting);
    if (!self || self->m_systemTapGate != gate) {
        // A pause, a stop or a newer start came first: this tap is not wanted.
        if (started.tap)
            runOnAudioControlQueue([tap = std::move(started.tap)]() mutable {
                tap->stop();
                tap.reset();
            });
        co_return;
    }
    if (started.tap) {
        m_systemTap = std::move(started.tap);
        setSystemAudioWarningKey({});
        qCInfo(lcRecorder) << "system audio tap started";
        co_return;
    }
    const RecorderFailure error(
        started.error.value_or(AudioSystemError{QStringLiteral("Creating the system audio tap"), 0}));
    qCCritical(lcRecorder).noquote() << "system audio tap failed:" << error.what();
    mixer->setActive(AudioMixer::Source::System, false);
    setSystemAudioWarningKey(QString::fromUtf8(tapFailedText));
    crashReporter().capture(std::make_exception_ptr(error), [](CrashReporter::Scope &scope) {
        CrashReporter::setActionContext(scope, QStringLiteral("start system audio tap"));
    });
}

void MeetingRecorder::stopSystemTap()
{
    if (m_systemTapGate) {
        m_systemTapGate->close();
        m_systemTapGate.reset();
    }
    if (m_systemTap) {
        runOnAudioControlQueue([tap = std::move(m_systemTap)]() mutable {
            tap->stop();
            tap.reset();
        });
        m_systemTap.reset();
    }
}

void MeetingRecorder::pauseInternal()
{
    const Moment end = now();
    m_supervision->takeEnded();
    m_microphoneTarget.reset();
    setMicrophoneWarningKey({});

    m_takeClosed = closeTake(end.steady);
    m_writer.reset();

    m_silence->reset();
    m_systemSilence->reset();
    setMicrophoneSilent(false);
    setSystemTapSilent(false);
    setSystemAudioBlocked(false);
    if (m_takeStartedAt) {
        m_accumulated += double((end.monotonic - *m_takeStartedAt).count()) / 1000.0;
        m_takeStartedAt.reset();
    }
    setMicrophoneLevel(0);
    setSystemLevel(0);
}

void MeetingRecorder::pause()
{
    if (m_state != State::recording)
        return;
    pauseInternal();
    setState(State::paused);
}

QCoro::Task<> MeetingRecorder::resume()
{
    if (m_state != State::paused || m_startingTake)
        co_return;
    const Moment pressed = now();
    m_supervision->updateEchoCancellation();
    m_startingTake = true;
    const TakeStart take = co_await awaitTake(startTake(pressed), this);
    if (take.gone)
        co_return;
    m_startingTake = false;
    if (take.failure) {
        if (m_stopWhenStarted) {
            m_stopWhenStarted = false;
            stop();
        }
        std::rethrow_exception(take.failure);
    }
    setErrorKey({});
    setState(State::recording);
    afterStart();
}

void MeetingRecorder::stop()
{
    if (m_startingTake) {
        m_stopWhenStarted = true;
        return;
    }
    if (m_state == State::idle || m_recordingId.isNull())
        return;
    if (m_state == State::recording)
        pauseInternal();
    m_supervision->stopClock();

    const QUuid id = m_recordingId;
    const qint64 durationMs = qint64(std::min(m_accumulated, maximumRecordingDuration) * 1000.0);
    setState(State::idle);
    setMicrophoneLevel(0);
    setSystemLevel(0);
    setErrorKey({});
    setSystemAudioWarningKey({});
    setMicrophoneWarningKey({});
    setMicrophoneName(std::nullopt);
    setCallApp(std::nullopt);
    m_separateTracks = false;
    setRecordingId({});
    setLastSpeechAt({});
    m_speech->reset();
    setKeepAwake(false);
    finishWhenWritten(m_mixer, id, durationMs);
}

// The take ends at `end`, but the server still holds its last moments (a fragment
// or two of each capture): the captures run on until they have delivered up to
// then, or for tailWait at most, and only then stop; the mixer keeps nothing of
// what they deliver past the end.
QFuture<void> MeetingRecorder::closeTake(std::chrono::nanoseconds end)
{
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> closed = done->future();
    std::shared_ptr<SystemAudioTap> tap = std::move(m_systemTap);
    std::shared_ptr<AudioGate> gate = std::move(m_systemTapGate);
    m_systemTap.reset();
    m_systemTapGate.reset();
    runCloseTake(m_mixer, std::move(tap), std::move(gate), end, std::move(done));
    return closed;
}

namespace {
// Resolved once, by whichever of its callers comes first, on any thread.
struct FirstOf
{
    std::atomic<bool> fired{false};
    QPromise<void> promise;
    void fire()
    {
        if (!fired.exchange(true))
            promise.finish();
    }
};
}

QCoro::Task<> MeetingRecorder::runCloseTake(std::shared_ptr<AudioMixer> mixer, std::shared_ptr<SystemAudioTap> tap,
                                            std::shared_ptr<AudioGate> gate, std::chrono::nanoseconds end,
                                            std::shared_ptr<QPromise<void>> done)
{
    QPointer<MeetingRecorder> self(this);
    // A step in the microphone's times that its reports show but have not yet
    // confirmed is decided before the end is cut: no later report confirms it, and
    // what the mixer holds moves with it only while nothing past the end was dropped.
    // Waited for no longer than the tail (the audio-control queue may be busy).
    auto settled = std::make_shared<FirstOf>();
    settled->promise.start();
    QFuture<void> settling = settled->promise.future();
    QTimer::singleShot(tailWait, [settled] { settled->fire(); });
    [](MicrophoneCapture *microphone, std::shared_ptr<FirstOf> settled) -> QCoro::Task<> {
        auto settlingTail = microphone->settleTail();
        co_await std::move(settlingTail);
        settled->fire();
    }(m_microphone.get(), settled);
    co_await settling;

    auto reached = std::make_shared<FirstOf>();
    reached->promise.start();
    QFuture<void> delivered = reached->promise.future();
    QTimer::singleShot(tailWait, [reached] { reached->fire(); });
    mixer->closeAt(end, [reached] { reached->fire(); });
    co_await delivered;

    if (gate)
        gate->close();
    if (tap) {
        runOnAudioControlQueue([tap = std::move(tap)]() mutable {
            tap->stop();
            tap.reset();
        });
    }
    if (self)
        m_microphone->stop();
    // What the mixer still holds goes into the take; its writer closes the last
    // file on the write thread, after every block queued so far.
    mixer->detachWriter();
    mixer->setActive(AudioMixer::Source::Microphone, false);
    mixer->setActive(AudioMixer::Source::System, false);
    done->finish();
}

QCoro::Task<> MeetingRecorder::finishWhenWritten(std::shared_ptr<AudioMixer> mixer, QUuid id, qint64 durationMs)
{
    // The queue repairs and lists the folder at once: the last file must be closed first.
    QPointer<UploadQueue> queue(m_queue);
    if (m_takeClosed.isValid() && !m_takeClosed.isFinished()) {
        QFuture<void> closing = m_takeClosed;
        co_await closing;
    }
    co_await mixer->finishWriter();
    if (queue)
        queue->finish(id, durationMs);
}

void MeetingRecorder::afterStart()
{
    if (m_writerFailedWhileStarting) {
        m_writerFailedWhileStarting = false;
        writerFailed(m_take, m_writerError);
    }
    if (m_stopWhenStarted) {
        m_stopWhenStarted = false;
        stop();
    }
}

void MeetingRecorder::writerFailed(int take, int error)
{
    if (take != m_take)
        return; // a late report of an earlier take
    if (m_startingTake) {
        m_writerFailedWhileStarting = true;
        m_writerError = error;
        return;
    }
    if (m_state != State::recording)
        return;
    pauseInternal();
    setState(State::paused);
    setErrorKey(QString::fromUtf8(writeFailedText(error)));
    crashReporter().warning(QStringLiteral("audio chunk couldn't be written"), {{QStringLiteral("take"), take}});
}

void MeetingRecorder::showLevels(bool shown)
{
    m_levelViewers = std::max(0, m_levelViewers + (shown ? 1 : -1));
    m_levelsShown->store(m_levelViewers > 0, std::memory_order_relaxed);
    if (m_levelViewers == 0) {
        // A meter shown later starts from silence, not from a level long gone.
        setMicrophoneLevel(0);
        setSystemLevel(0);
    }
}

void MeetingRecorder::showElapsed(bool shown)
{
    m_supervision->showElapsed(shown);
}

void MeetingRecorder::restartMicrophone()
{
    m_supervision->restartMicrophone();
}

void MeetingRecorder::microphoneAway(bool away)
{
    if (away) {
        setMicrophoneLevel(0);
        setMicrophoneWarningKey(QString::fromUtf8(microphoneAwayText));
    } else {
        setMicrophoneWarningKey({});
    }
}

std::optional<LocalRecording> MeetingRecorder::currentRecording() const
{
    if (m_recordingId.isNull())
        return std::nullopt;
    return m_queue->recording(m_recordingId);
}

int MeetingRecorder::minutesUntilAutoStop() const
{
    return ::minutesUntilAutoStop(m_elapsed).value_or(0);
}

bool MeetingRecorder::speechDetectionWorks() const
{
    return !m_speech->failed();
}

// --- texts and setters ---

QString MeetingRecorder::errorMessage() const
{
    return m_errorKey.isEmpty() ? QString() : localized(m_errorKey);
}

QString MeetingRecorder::systemAudioWarning() const
{
    return m_systemAudioWarningKey.isEmpty() ? QString() : localized(m_systemAudioWarningKey);
}

QString MeetingRecorder::microphoneWarning() const
{
    return m_microphoneWarningKey.isEmpty() ? QString() : localized(m_microphoneWarningKey);
}

#define RECORDER_SETTER(name, member, type, signal)                                                                    \
    void MeetingRecorder::name(type value)                                                                             \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        Q_EMIT signal();                                                                                               \
    }

RECORDER_SETTER(setState, m_state, State, stateChanged)
RECORDER_SETTER(setElapsed, m_elapsed, double, elapsedChanged)
RECORDER_SETTER(setMicrophoneLevel, m_microphoneLevel, float, microphoneLevelChanged)
RECORDER_SETTER(setSystemLevel, m_systemLevel, float, systemLevelChanged)
RECORDER_SETTER(setCallApp, m_callApp, std::optional<CallApp>, callAppChanged)
RECORDER_SETTER(setErrorKey, m_errorKey, const QString &, errorMessageChanged)
RECORDER_SETTER(setSystemAudioWarningKey, m_systemAudioWarningKey, const QString &, systemAudioWarningChanged)
RECORDER_SETTER(setMicrophoneWarningKey, m_microphoneWarningKey, const QString &, microphoneWarningChanged)
RECORDER_SETTER(setMicrophoneName, m_microphoneName, std::optional<QString>, microphoneNameChanged)
RECORDER_SETTER(setMicrophoneSilent, m_microphoneSilent, bool, microphoneSilentChanged)
RECORDER_SETTER(setSystemAudioBlocked, m_systemAudioBlocked, bool, systemAudioBlockedChanged)
RECORDER_SETTER(setLastSpeechAt, m_lastSpeechAt, const QDateTime &, lastSpeechAtChanged)
RECORDER_SETTER(setRecordingId, m_recordingId, const QUuid &, recordingIdChanged)
#undef RECORDER_SETTER

void MeetingRecorder::setSystemTapSilent(bool value)
{
    m_systemTapSilent = value;
}

void MeetingRecorder::setKeepAwake(bool on)
{
    if (m_awake == on)
        return;
    m_awake = on;
    if (!m_sleepInhibitor)
        return;
    if (on)
        m_sleepInhibitor->acquire();
    else
        m_sleepInhibitor->release();
}

// --- free functions ---

bool outputIsHeadphones(AudioSystem *audio)
{
    const auto snapshot = (audio ? audio : AudioSystem::shared())->snapshot();
    const AudioDevice *sink = snapshot->sinkNamed(snapshot->defaultSink);
    if (!sink)
        return false;
    if (sink->bus == u"bluetooth")
        return true;
    return sink->activePortType == PA_DEVICE_PORT_TYPE_HEADPHONES
           || sink->activePortType == PA_DEVICE_PORT_TYPE_HEADSET;
}

QString autoStopNoticeText()
{
    return localized(u"The recording stopped automatically after %1 hours, the maximum length of a meeting.").arg(3);
}
