/*
 * Derives the two access states from the device list, a stored flag and short probe streams.
 * Device changes, a refusal met by the recorder and the end of a probe all lead to refresh(),
 * which passes its findings to setters that notify on a real change. The system is reached through
 * the Backend functions alone. The request tasks are coroutines the object may not outlive, so
 * they check a QPointer after the wait before touching a member.
 */
#include "app/Permissions.h"

#include <QLoggingCategory>
#include <QPointer>

#include "app/AppLog.h"
#include "platform/AudioControlQueue.h"
#include "platform/AudioSystem.h"
#include "platform/SoundSettings.h"
#include "platform/UserDefaults.h"
#include "recording/MicrophoneCapture.h"
#include "recording/RecorderFailure.h"
#include "recording/SystemAudioTap.h"

namespace {

// Opens a capture that throws its buffers away and stops it on every path. A RecorderFailure
// counts as refused when it carries an audio error whose status is accessRefusedStatus; one
// without an audio error, or another exception, gives failed, so a broken device is not taken for
// a denied access.
QCoro::Task<Permissions::Probe> openMicrophoneOnce(QPointer<AudioSystem> audio)
{
    MicrophoneCapture capture(nullptr, audio.data());
    try {
        MicrophoneCapture::OnBuffer ignore = [](const AudioBufferView &) {};
        MicrophoneCapture::OnConfigurationChange nothing = [] {};
        co_await capture.start(std::move(ignore), std::move(nothing));
    } catch (const RecorderFailure &failure) {
        capture.stop();
        const bool refused = failure.audioError() && failure.audioError()->status == Permissions::accessRefusedStatus;
        qCInfo(lcPermissions, "microphone probe failed: %s", failure.what());
        co_return refused ? Permissions::Probe::refused : Permissions::Probe::failed;
    } catch (...) {
        capture.stop();
        co_return Permissions::Probe::failed;
    }
    capture.stop();
    co_return Permissions::Probe::opened;
}

// Tries a tap on everything that plays and discards its buffers; true means that a tap came back.
// A missing tap is logged with its error if there is one.
QCoro::Task<bool> openMonitorOnce()
{
    SystemAudioTap::OnBuffer ignore = [](const AudioBufferView &) {};
    auto starting = SystemAudioTap::start(SystemAudioTap::Target::everything(), std::move(ignore));
    SystemAudioTap::Started started = co_await std::move(starting);
    if (!started.tap) {
        qCInfo(lcPermissions, "meeting audio probe failed: %s",
               qUtf8Printable(started.error ? started.error->description() : QStringLiteral("no tap")));
        co_return false;
    }
    // The closure takes ownership of the tap, so that both its stop and its destruction happen on
    // the audio control queue; it is mutable because reset() changes the captured pointer.
    runOnAudioControlQueue([tap = std::move(started.tap)]() mutable {
        tap->stop();
        tap.reset();
    });
    co_return true;
}

}

// The device functions hold a QPointer to the audio system, so they may be called after it is
// gone: hasInput then gives no answer and watchDevices connects nothing.
Permissions::Backend Permissions::Backend::forApp(AudioSystem *audio)
{
    QPointer<AudioSystem> system(audio ? audio : AudioSystem::shared());
    Backend backend;
    backend.hasInput = [system]() -> std::optional<bool> {
        if (!system)
            return std::nullopt;
        const auto snapshot = system->snapshot();
        // Before the connection an empty list says nothing about the hardware. No answer, instead
        // of false, keeps refresh() from reporting a missing microphone.
        if (!snapshot->connected)
            return std::nullopt;
        return std::any_of(snapshot->sources.cbegin(), snapshot->sources.cend(),
                           [](const AudioDevice &source) { return !source.isMonitor; });
    };
    backend.watchDevices = [system](QObject *receiver, std::function<void()> changed) {
        if (!system)
            return;
        QObject::connect(system, &AudioSystem::connectedChanged, receiver, changed);
        QObject::connect(system, &AudioSystem::devicesChanged, receiver, changed);
    };
    backend.probeMicrophone = [system] { return openMicrophoneOnce(system); };
    backend.probeMeetingAudio = [] { return openMonitorOnce(); };
    backend.openSoundSettings = [] { return SoundSettings::open(); };
    return backend;
}

// Starts watching before the first reading, so no later device change is missed; the reading
// itself may still find no device list.
Permissions::Permissions(Backend backend, QObject *parent) : QObject(parent), m_backend(std::move(backend))
{
    if (m_backend.watchDevices)
        m_backend.watchDevices(this, [this] { refresh(); });
    refresh();
}

bool Permissions::onboarded() const
{
    return UserDefaults::permissionsOnboarded().value();
}

void Permissions::setOnboarded(bool onboarded)
{
    UserDefaults::permissionsOnboarded().set(onboarded);
    Q_EMIT onboardedChanged();
}

void Permissions::refresh()
{
    const std::optional<bool> hasInput = m_backend.hasInput();
    // A refusal outranks the device list: with an input present and m_microphoneRefused set, the
    // state is denied, not granted. Without an answer from hasInput the state stays as it was.
    if (m_microphoneRefused)
        setMicrophone(Status::denied);
    else if (hasInput)
        setMicrophone(*hasInput ? Status::granted : Status::notAsked);
    setSystemAudio(UserDefaults::systemAudioAsked().value() ? Status::granted : Status::notAsked);
    // Readiness is set once and not taken back, even if the server disconnects later. The
    // microphone state is updated first, so a handler of readyChanged() reads the server's answer.
    if (hasInput && !m_ready) {
        m_ready = true;
        Q_EMIT readyChanged();
    }
}

void Permissions::noteMicrophoneRefused()
{
    m_microphoneRefused = true;
    refresh();
}

QCoro::Task<> Permissions::requestMicrophoneTask()
{
    // The sound server has no question to put: a record stream either opens or
    // is refused. Once refused, only the user can change that, in the settings.
    const bool wasRefused = m_microphone == Status::denied;
    QPointer<Permissions> self(this);
    auto probing = m_backend.probeMicrophone();
    const Probe probe = co_await std::move(probing);
    if (!self)
        co_return;
    m_microphoneRefused = probe == Probe::refused;
    refresh();
    // A stream that opened proves the access even when refresh() had no device list to go by,
    // which would leave the state at notAsked.
    if (probe == Probe::opened && m_microphone != Status::granted)
        setMicrophone(Status::granted);
    // The first refusal just shows as denied; a second one in a row opens the settings. wasRefused
    // has to be read before the probe, since refresh() overwrites the state.
    if (wasRefused && probe == Probe::refused)
        openSoundSettings();
}

// A request made while another runs is dropped, and one made when access is already granted opens
// the settings. A failed probe leaves the stored flag alone, so the user can simply ask again.
QCoro::Task<> Permissions::requestSystemAudioTask()
{
    if (m_requestingSystemAudio)
        co_return;
    if (m_systemAudio == Status::granted) {
        openSoundSettings();
        co_return;
    }
    setRequestingSystemAudio(true);
    QPointer<Permissions> self(this);
    auto probing = m_backend.probeMeetingAudio();
    const bool opened = co_await std::move(probing);
    if (!self)
        co_return;
    if (opened)
        UserDefaults::systemAudioAsked().set(true);
    refresh();
    setRequestingSystemAudio(false);
}

void Permissions::openSoundSettings()
{
    if (!m_backend.openSoundSettings())
        qCInfo(lcPermissions, "no sound settings to open");
}

void Permissions::setMicrophone(Status status)
{
    if (m_microphone == status)
        return;
    m_microphone = status;
    Q_EMIT microphoneChanged();
}

void Permissions::setSystemAudio(Status status)
{
    if (m_systemAudio == status)
        return;
    m_systemAudio = status;
    Q_EMIT systemAudioChanged();
}

void Permissions::setRequestingSystemAudio(bool requesting)
{
    if (m_requestingSystemAudio == requesting)
        return;
    m_requestingSystemAudio = requesting;
    Q_EMIT requestingSystemAudioChanged();
}
