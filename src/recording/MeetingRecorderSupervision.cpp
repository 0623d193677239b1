#include "recording/MeetingRecorderSupervision.h"

#include <QLoggingCategory>
#include <QPointer>
#include <cmath>
#include <unistd.h>

#include "platform/AudioControlQueue.h"
#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "platform/CrashReporter.h"
#include "platform/PropertyListener.h"
#include "recording/AutoStop.h"
#include "recording/InputDeviceList.h"
#include "recording/MeetingRecorder.h"
#include "recording/MicrophoneCapture.h"
#include "recording/RecordingLog.h"
#include "recording/SystemAudioTap.h"
#include "service/APIError.h"

namespace {

using State = MeetingRecorder::State;
constexpr auto tick = MeetingRecorder::tick;

// Pause before the n-th further attempt of a failing microphone: 1, 2, 3, 4, 5, 5, ... s.
std::chrono::milliseconds restartDelay(int failedAttempts)
{
    return std::chrono::seconds(std::min(failedAttempts, 5));
}
}

MeetingRecorderSupervision::MeetingRecorderSupervision(MeetingRecorder &recorder, Operations operations, Clock *clock,
                                                       AudioSystem *audio)
    : m_recorder(recorder), m_do(std::move(operations)), m_clock(clock), m_audio(audio)
{
    QPointer<MeetingRecorderSupervision> self(this);
    m_outputListener = std::make_unique<PropertyListener>(m_audio, AudioSystem::Property::defaultOutput, [self] {
        if (self)
            self->outputDeviceChanged();
    });
    m_devicesListener = std::make_unique<PropertyListener>(m_audio, AudioSystem::Property::devices, [self] {
        if (self)
            self->inputDevicesChanged();
    });
    m_defaultInputListener = std::make_unique<PropertyListener>(m_audio, AudioSystem::Property::defaultInput, [self] {
        if (self)
            self->inputDevicesChanged();
    });
    connect(m_audio, &AudioSystem::connectedChanged, this, &MeetingRecorderSupervision::soundServerChanged);
}

MeetingRecorderSupervision::~MeetingRecorderSupervision() = default;

// --- clock ---

void MeetingRecorderSupervision::startClock()
{
    m_clockStartedAt = m_clock->monotonicNow();
    m_housekeepingRounds = 0;
    m_clockRunning = true;
    clockLoop(++m_clockGeneration);
}

void MeetingRecorderSupervision::stopClock()
{
    ++m_clockGeneration;
    m_clockRunning = false;
}

void MeetingRecorderSupervision::showElapsed(bool shown)
{
    const bool wasShown = m_elapsedViewers > 0;
    m_elapsedViewers = std::max(0, m_elapsedViewers + (shown ? 1 : -1));
    // The slow tick may be most of a second away: a view that opens shows the time
    // at once and from then on every tick. (Going hidden slows down after the tick
    // already scheduled.)
    if (!wasShown && m_elapsedViewers > 0 && m_clockRunning)
        clockLoop(++m_clockGeneration);
}

QCoro::Task<> MeetingRecorderSupervision::clockLoop(quint64 generation)
{
    QPointer<MeetingRecorderSupervision> self(this);
    Clock *clock = m_clock;
    QPointer<Clock> clockAlive(clock);
    while (self && clockAlive && self->m_clockGeneration == generation) {
        if (!self->clockTick())
            co_return;
        const auto wait = self->untilNextTick();
        co_await clock->sleep(wait);
    }
}

namespace {
// The tick of the grid nearest to a moment: a timer that fires a little early or
// late still counts as the tick it was set for.
qint64 tickIndex(std::chrono::milliseconds sinceStart)
{
    return (sinceStart + tick / 2) / tick;
}
}

bool MeetingRecorderSupervision::clockTick()
{
    const auto now = m_clock->monotonicNow();
    m_do.tick(now);
    if (m_recorder.state() == State::recording && m_recorder.elapsed() >= maximumRecordingDuration) {
        crashReporter().info(QStringLiteral("recording stopped at the maximum duration"),
                             {{QStringLiteral("takes"), m_recorder.take() + 1}});
        // The coordinator's handler stops the recording and tells the user why.
        if (m_recorder.onMaxDuration)
            m_recorder.onMaxDuration();
        else
            m_recorder.stop();
        return false;
    }
    // Housekeeping at ticks 19, 39, 59, ... (every 5 s, first after 4.75 s), once each,
    // however the ticks in between were spaced.
    const int rounds = int((tickIndex(now - m_clockStartedAt) + 1) / MeetingRecorder::housekeepingTicks);
    if (rounds > m_housekeepingRounds) {
        m_housekeepingRounds = rounds;
        if (auto tap = m_do.systemTap())
            runOnAudioControlQueue([tap = std::move(tap)] { tap->refreshProcesses(); });
        checkSystemAudioBlocked();
        updateEchoCancellation();
    }
    return true;
}

std::chrono::milliseconds MeetingRecorderSupervision::untilNextTick() const
{
    const auto now = m_clock->monotonicNow();
    const qint64 index = tickIndex(now - m_clockStartedAt);
    qint64 next = index + 1;
    if (m_elapsedViewers == 0) {
        // Nobody reads elapsed more precisely: every idleTicks ticks, and the housekeeping's tick.
        const qint64 housekeeping =
            ((index + 1) / MeetingRecorder::housekeepingTicks + 1) * MeetingRecorder::housekeepingTicks - 1;
        next = std::min(index + MeetingRecorder::idleTicks, housekeeping);
        // The three-hour stop comes on the first tick past the limit, as with every tick.
        if (m_recorder.state() == State::recording) {
            const double ticksLeft = (maximumRecordingDuration - m_recorder.elapsed()) * 1000.0 / double(tick.count());
            next = std::min(next, index + std::max<qint64>(1, qint64(std::ceil(ticksLeft))));
        }
    }
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(m_clockStartedAt + next * tick - now));
}

// --- device changes ---

void MeetingRecorderSupervision::outputDeviceChanged()
{
    qCInfo(lcRecorder) << "output device changed";
    if (m_recorder.state() != State::recording)
        return; // the next take builds its capture for the output of its time
    // Without a server there is no output to capture; its return rebuilds the tap.
    if (m_soundServerLost || !m_audio->snapshot()->connected)
        return;
    // A capture bound to the call application's streams goes where they go: rebuilding
    // it would cut a piece out of the call. Only the capture of everything played
    // belongs to the default output.
    if (!m_recorder.callApp())
        m_do.startSystemTap();
    updateEchoCancellation();
}

void MeetingRecorderSupervision::inputDevicesChanged()
{
    if (m_recorder.state() != State::recording)
        return;
    const auto snapshot = m_audio->snapshot();
    if (!snapshot->connected)
        return; // every capture waits for the server's return (soundServerChanged)
    const QString wanted = selectedMicrophone(m_audio);
    const QString current = m_do.microphoneInUse();
    // The microphone failed to open and the device to use is there now (the server
    // that came back has just made it): try at once, not at the next pause.
    if (!m_recorder.microphoneWarning().isEmpty() && !m_microphoneAttempting && !wanted.isEmpty()
        && snapshot->sourceNamed(wanted)) {
        qCInfo(lcRecorder) << "the microphone to use is available again";
        restartMicrophoneAfter(std::chrono::milliseconds(0));
        return;
    }
    // A device came or went, but the microphone in use is still the one to use.
    if (wanted == current)
        return;
    qCInfo(lcRecorder) << "input devices changed, switching microphone";
    restartMicrophone();
}

void MeetingRecorderSupervision::restartMicrophone()
{
    qCInfo(lcRecorder) << "microphone configuration changed";
    restartMicrophoneAfter(std::chrono::seconds(1));
}

void MeetingRecorderSupervision::restartMicrophoneAfter(std::chrono::milliseconds delay)
{
    if (m_recorder.state() != State::recording || m_recorder.recordingId().isNull())
        return;
    // A newer request replaces the loop under way and starts over with its own pause.
    m_microphoneAttempting = false;
    restartLoop(++m_restartGeneration, m_recorder.recordingId(), m_recorder.take(), delay);
}

void MeetingRecorderSupervision::takeEnded()
{
    ++m_restartGeneration;
    m_microphoneFailureReported = false;
    m_microphoneRestartingTooOftenReported = false;
}

void MeetingRecorderSupervision::soundServerChanged()
{
    if (!m_audio->snapshot()->connected) {
        if (m_recorder.state() == State::recording && !m_soundServerLost) {
            // Every capture's connection ends with the server. The take goes on: the
            // mixer fills the time nothing delivers with silence.
            qCWarning(lcRecorder) << "lost the sound server while recording; waiting for its return";
            m_soundServerLost = true;
        }
        return;
    }
    if (!std::exchange(m_soundServerLost, false) || m_recorder.state() != State::recording)
        return;
    // A restarted server knows none of the old streams: reopen the microphone and the
    // call capture on it now. The call capture finds the call app's streams as the
    // app reconnects and plays again; a capture of everything follows the default
    // output, which the server names again as it comes back (outputDeviceChanged).
    qCInfo(lcRecorder) << "the sound server is back; reopening the captures";
    restartMicrophoneAfter(std::chrono::milliseconds(0));
    if (m_recorder.callApp())
        m_do.startSystemTap();
}

bool MeetingRecorderSupervision::isCurrentTake(const QUuid &recordingId, int take) const
{
    return m_recorder.state() == State::recording && m_recorder.recordingId() == recordingId
           && m_recorder.take() == take;
}

QCoro::Task<> MeetingRecorderSupervision::restartLoop(quint64 generation, QUuid recordingId, int take,
                                                      std::chrono::milliseconds firstDelay)
{
    QPointer<MeetingRecorderSupervision> self(this);
    Clock *clock = m_clock;
    QPointer<Clock> clockAlive(clock);
    auto current = [&] {
        return self && clockAlive && self->m_restartGeneration == generation && self->isCurrentTake(recordingId, take);
    };

    if (firstDelay.count() > 0)
        co_await clock->sleep(firstDelay);
    int failed = 0;
    while (current()) {
        // Without a server nothing can open; its return starts the microphone again.
        if (self->m_soundServerLost || !self->m_audio->snapshot()->connected) {
            self->m_do.microphoneAway(true);
            co_return;
        }
        std::exception_ptr failure;
        self->m_microphoneAttempting = true;
        try {
            auto starting = self->m_do.startMicrophone();
            co_await std::move(starting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        self->m_microphoneAttempting = false;
        if (!failure) {
            if (failed > 0)
                crashReporter().info(QStringLiteral("microphone back after a device change"),
                                     {{QStringLiteral("attempts"), failed + 1}});
            self->m_do.microphoneAway(false);
            co_return;
        }
        if (isCancellation(failure) || !current())
            co_return;
        bool tooOften = false;
        try {
            std::rethrow_exception(failure);
        } catch (const MicrophoneCapture::RestartingTooOften &) {
            tooOften = true;
        } catch (...) {}
        // Each kind of failure is reported once per take, however long this goes on.
        if (tooOften) {
            if (!self->m_microphoneRestartingTooOftenReported) {
                self->m_microphoneRestartingTooOftenReported = true;
                crashReporter().warning(QStringLiteral("microphone keeps restarting after device changes"));
            }
        } else if (!self->m_microphoneFailureReported) {
            self->m_microphoneFailureReported = true;
            crashReporter().capture(failure, [](CrashReporter::Scope &scope) {
                CrashReporter::setActionContext(scope, QStringLiteral("restart microphone after a device change"));
            });
        }
        ++failed;
        self->m_do.microphoneAway(true);
        co_await clock->sleep(restartDelay(failed));
    }
}

// --- echo cancellation and the silent tap ---

void MeetingRecorderSupervision::updateEchoCancellation()
{
    // Mixed into one channel the call is recorded anyway; only separate tracks cancel echo.
    if (!m_recorder.separateTracks() || m_recorder.state() == State::idle)
        return;
    const bool wanted = !outputIsHeadphones(m_audio);
    MicrophoneCapture &microphone = m_recorder.microphone();
    if (microphone.voiceProcessing() == wanted)
        return;
    qCInfo(lcRecorder).noquote() << QStringLiteral("echo cancellation %1: output is %2")
                                        .arg(wanted ? u"on" : u"off",
                                             outputIsHeadphones(m_audio) ? u"headphones" : u"speakers");
    microphone.setVoiceProcessing(wanted);
    if (m_recorder.state() == State::recording)
        restartMicrophone(); // while paused the next take takes the new setting
}

std::shared_ptr<std::atomic<bool>> MeetingRecorderSupervision::systemTapStarting()
{
    m_systemDelivered->store(false);
    m_systemDeliveredAt = m_clock->monotonicNow();
    return m_systemDelivered;
}

void MeetingRecorderSupervision::checkSystemAudioBlocked()
{
    // Nothing on Linux can keep a capture of another application silent: a call that
    // is quiet delivers zeros and is fine. Only a capture that delivers nothing at all
    // while the application plays means its audio is not reaching the recording.
    const auto now = m_clock->monotonicNow();
    if (m_systemDelivered->exchange(false))
        m_systemDeliveredAt = now;
    const bool starved =
        m_do.systemTap() && m_recorder.state() == State::recording
        && now - m_systemDeliveredAt >= std::chrono::milliseconds(qint64(MeetingRecorder::systemSilenceSeconds * 1000));
    bool blocked = false;
    if (starved) {
        const auto &callApp = m_recorder.callApp();
        const int ownPid = int(::getpid());
        for (const AudioProcess &process : m_audio->runningProcesses()) {
            if (process.isRunningOutput && process.pid != ownPid && (!callApp || callApp->matches(process))) {
                blocked = true;
                break;
            }
        }
    }
    if (blocked == m_recorder.systemAudioBlocked())
        return;
    m_do.setSystemAudioBlocked(blocked);
    if (blocked)
        crashReporter().warning(QStringLiteral("system audio tap delivers silence while the call app plays audio"));
}
