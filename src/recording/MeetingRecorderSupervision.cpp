// The recorder's supervision while a recording exists: its clock and the
// three-hour stop, device changes, echo cancellation, and the silent-tap check.
#include "recording/MeetingRecorder.h"

#include <QLoggingCategory>
#include <QPointer>
#include <cmath>
#include <pulse/def.h>
#include <unistd.h>

#include "platform/AudioControlQueue.h"
#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "platform/CrashReporter.h"
#include "recording/AudioMixer.h"
#include "recording/AutoStop.h"
#include "recording/InputDeviceList.h"
#include "recording/MicrophoneCapture.h"
#include "recording/RecordingLog.h"
#include "recording/SystemAudioTap.h"
#include "service/APIError.h"
#include "service/L10n.h"

namespace {

const char *const microphoneAwayText =
    "The microphone isn't available. The meeting audio is still being recorded; trying the microphone again.";

// Pause before the n-th further attempt of a failing microphone: 1, 2, 3, 4, 5, 5, ... s.
std::chrono::milliseconds restartDelay(int failedAttempts)
{
    return std::chrono::seconds(std::min(failedAttempts, 5));
}
}

// --- clock ---

void MeetingRecorder::startClock()
{
    m_clockStartedAt = m_clock->monotonicNow();
    m_housekeepingRounds = 0;
    m_clockRunning = true;
    clockLoop(++m_clockGeneration);
}

QCoro::Task<> MeetingRecorder::clockLoop(quint64 generation)
{
    QPointer<MeetingRecorder> self(this);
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
    return (sinceStart + MeetingRecorder::tick / 2) / MeetingRecorder::tick;
}
}

bool MeetingRecorder::clockTick()
{
    const auto now = m_clock->monotonicNow();
    const double running = m_takeStartedAt ? double((now - *m_takeStartedAt).count()) / 1000.0 : 0.0;
    setElapsed(m_accumulated + running);
    // Spans that no capture delivers (the sound server restarting) become silence in time.
    if (m_state == State::recording)
        m_mixer->pump();
    if (m_state == State::recording && m_elapsed >= maximumRecordingDuration) {
        crashReporter().info(QStringLiteral("recording stopped at the maximum duration"),
                             {{QStringLiteral("takes"), m_take + 1}});
        // The coordinator's handler stops the recording and tells the user why.
        if (onMaxDuration)
            onMaxDuration();
        else
            stop();
        return false;
    }
    // Housekeeping at ticks 19, 39, 59, ... (every 5 s, first after 4.75 s), once each,
    // however the ticks in between were spaced.
    const int rounds = int((tickIndex(now - m_clockStartedAt) + 1) / housekeepingTicks);
    if (rounds > m_housekeepingRounds) {
        m_housekeepingRounds = rounds;
        if (m_systemTap)
            runOnAudioControlQueue([tap = m_systemTap] { tap->refreshProcesses(); });
        checkSystemAudioBlocked();
        updateEchoCancellation();
    }
    return true;
}

std::chrono::milliseconds MeetingRecorder::untilNextTick() const
{
    const auto now = m_clock->monotonicNow();
    const qint64 index = tickIndex(now - m_clockStartedAt);
    qint64 next = index + 1;
    if (m_elapsedViewers == 0) {
        // Nobody reads elapsed more precisely: every idleTicks ticks, and the housekeeping's tick.
        const qint64 housekeeping = ((index + 1) / housekeepingTicks + 1) * housekeepingTicks - 1;
        next = std::min(index + idleTicks, housekeeping);
        // The three-hour stop comes on the first tick past the limit, as with every tick.
        if (m_state == State::recording) {
            const double ticksLeft = (maximumRecordingDuration - m_elapsed) * 1000.0 / double(tick.count());
            next = std::min(next, index + std::max<qint64>(1, qint64(std::ceil(ticksLeft))));
        }
    }
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(m_clockStartedAt + next * tick - now));
}

// --- device changes ---

void MeetingRecorder::outputDeviceChanged()
{
    qCInfo(lcRecorder) << "output device changed";
    if (m_state != State::recording)
        return; // the next take builds its capture for the output of its time
    // Without a server there is no output to capture; its return rebuilds the tap.
    if (m_soundServerLost || !m_audio->snapshot()->connected)
        return;
    // A capture bound to the call application's streams goes where they go: rebuilding
    // it would cut a piece out of the call. Only the capture of everything played
    // belongs to the default output.
    if (!m_callApp)
        startSystemTap();
    updateEchoCancellation();
}

void MeetingRecorder::inputDevicesChanged()
{
    if (m_state != State::recording)
        return;
    const auto snapshot = m_audio->snapshot();
    if (!snapshot->connected)
        return; // every capture waits for the server's return (soundServerChanged)
    const QString wanted = selectedMicrophone(m_audio);
    const QString current = m_microphoneTarget.value_or(m_microphone->device());
    // The microphone failed to open and the device to use is there now (the server
    // that came back has just made it): try at once, not at the next pause.
    if (!m_microphoneWarningKey.isEmpty() && !m_microphoneAttempting && !wanted.isEmpty()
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

void MeetingRecorder::restartMicrophone()
{
    qCInfo(lcRecorder) << "microphone configuration changed";
    restartMicrophoneAfter(std::chrono::seconds(1));
}

void MeetingRecorder::restartMicrophoneAfter(std::chrono::milliseconds delay)
{
    if (m_state != State::recording || m_recordingId.isNull())
        return;
    // A newer request replaces the loop under way and starts over with its own pause.
    m_microphoneAttempting = false;
    restartLoop(++m_restartGeneration, m_recordingId, m_take, delay);
}

void MeetingRecorder::soundServerChanged()
{
    if (!m_audio->snapshot()->connected) {
        if (m_state == State::recording && !m_soundServerLost) {
            // Every capture's connection ends with the server. The take goes on: the
            // mixer fills the time nothing delivers with silence.
            qCWarning(lcRecorder) << "lost the sound server while recording; waiting for its return";
            m_soundServerLost = true;
        }
        return;
    }
    if (!std::exchange(m_soundServerLost, false) || m_state != State::recording)
        return;
    // A restarted server knows none of the old streams: reopen the microphone and the
    // call capture on it now. The call capture finds the call app's streams as the
    // app reconnects and plays again; a capture of everything follows the default
    // output, which the server names again as it comes back (outputDeviceChanged).
    qCInfo(lcRecorder) << "the sound server is back; reopening the captures";
    restartMicrophoneAfter(std::chrono::milliseconds(0));
    if (m_callApp)
        startSystemTap();
}

bool MeetingRecorder::isCurrentTake(const QUuid &recordingId, int take) const
{
    return m_state == State::recording && m_recordingId == recordingId && m_take == take;
}

QCoro::Task<> MeetingRecorder::restartLoop(quint64 generation, QUuid recordingId, int take,
                                           std::chrono::milliseconds firstDelay)
{
    QPointer<MeetingRecorder> self(this);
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
            self->setMicrophoneLevel(0);
            self->setMicrophoneWarningKey(QString::fromUtf8(microphoneAwayText));
            co_return;
        }
        std::exception_ptr failure;
        self->m_microphoneAttempting = true;
        try {
            co_await self->startMicrophone();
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
            self->setMicrophoneWarningKey({});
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
        self->setMicrophoneLevel(0);
        self->setMicrophoneWarningKey(QString::fromUtf8(microphoneAwayText));
        co_await clock->sleep(restartDelay(failed));
    }
}

// --- echo cancellation and the silent tap ---

void MeetingRecorder::updateEchoCancellation()
{
    // Mixed into one channel the call is recorded anyway; only separate tracks cancel echo.
    if (!m_separateTracks || m_state == State::idle)
        return;
    const bool wanted = !outputIsHeadphones(m_audio);
    if (m_microphone->voiceProcessing() == wanted)
        return;
    qCInfo(lcRecorder).noquote() << QStringLiteral("echo cancellation %1: output is %2")
                                        .arg(wanted ? u"on" : u"off",
                                             outputIsHeadphones(m_audio) ? u"headphones" : u"speakers");
    m_microphone->setVoiceProcessing(wanted);
    if (m_state == State::recording)
        restartMicrophone(); // while paused the next take takes the new setting
}

void MeetingRecorder::checkSystemAudioBlocked()
{
    // Nothing on Linux can keep a capture of another application silent: a call that
    // is quiet delivers zeros and is fine. Only a capture that delivers nothing at all
    // while the application plays means its audio is not reaching the recording.
    const auto now = m_clock->monotonicNow();
    if (m_systemDelivered->exchange(false))
        m_systemDeliveredAt = now;
    const bool starved = m_systemTap && m_state == State::recording
                         && now - m_systemDeliveredAt >= std::chrono::milliseconds(qint64(systemSilenceSeconds * 1000));
    bool blocked = false;
    if (starved) {
        const int ownPid = int(::getpid());
        for (const AudioProcess &process : m_audio->runningProcesses()) {
            if (process.isRunningOutput && process.pid != ownPid && (!m_callApp || m_callApp->matches(process))) {
                blocked = true;
                break;
            }
        }
    }
    if (blocked == m_systemAudioBlocked)
        return;
    setSystemAudioBlocked(blocked);
    if (blocked)
        crashReporter().warning(QStringLiteral("system audio tap delivers silence while the call app plays audio"));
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
