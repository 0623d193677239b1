#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

class AudioSystem;

// The two accesses a recording needs, as the Linux sound server grants them:
// - the microphone: "granted" while the server offers an input source, "denied"
//   once the server refused our record stream (a sandbox or a PipeWire access
//   rule saying no: the stream fails with an access error; any other failure is
//   no refusal), until a later record stream opens again; "notAsked" while
//   there is no input at all. It is read once the server's first device list
//   has arrived (`ready`), and again whenever the devices change;
// - the meeting audio: "granted" once a stream on an output's monitor could be
//   opened on this computer (remembered as "systemAudioAsked").
// Where asking again cannot help, the desktop's sound settings are opened.
// Also carries the setup window's "permissionsOnboarded" flag. The sound server
// keeps no record of an answer that could be reset, so a completed onboarding
// stays completed: a missing microphone (unplugged, or not yet listed while the
// server starts at login) is no reason to ask again. Main thread only.
class Permissions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The coordinator owns the permissions model")
    Q_PROPERTY(Status microphone READ microphone NOTIFY microphoneChanged)
    Q_PROPERTY(Status systemAudio READ systemAudio NOTIFY systemAudioChanged)
    Q_PROPERTY(bool requestingSystemAudio READ requestingSystemAudio NOTIFY requestingSystemAudioChanged)
    Q_PROPERTY(bool onboarded READ onboarded WRITE setOnboarded NOTIFY onboardedChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    enum class Status { notAsked, granted, denied, asked };
    Q_ENUM(Status)

    // What a short record stream on the default input came to.
    enum class Probe { opened, refused, failed };
    // The sound server's status for a stream it refused access to (PA_ERR_ACCESS).
    static constexpr int accessRefusedStatus = 1;

    // How the model reaches the system; forApp() is the real one, tests fill doubles.
    struct Backend
    {
        // Whether the sound server offers an input source (monitors do not
        // count); none while its device list has not arrived (not connected yet).
        std::function<std::optional<bool>()> hasInput;
        // Calls `changed` on the main thread, while `receiver` lives, whenever the
        // device list may have changed, its first arrival included. May be empty.
        std::function<void(QObject *receiver, std::function<void()> changed)> watchDevices;
        // Opens a record stream on the chosen microphone and closes it again.
        std::function<QCoro::Task<Probe>()> probeMicrophone;
        // Opens a record stream on the default output's monitor and closes it again.
        std::function<QCoro::Task<bool>()> probeMeetingAudio;
        // Opens the desktop's sound settings; false when none is known.
        std::function<bool()> openSoundSettings;

        static Backend forApp(AudioSystem *audio = nullptr);
    };

    explicit Permissions(Backend backend, QObject *parent = nullptr);

    Status microphone() const { return m_microphone; }
    Status systemAudio() const { return m_systemAudio; }
    bool requestingSystemAudio() const { return m_requestingSystemAudio; }
    bool onboarded() const;
    // Setting it always notifies, also with the value in force.
    void setOnboarded(bool onboarded);
    // The sound server's device list has been read once: `microphone` is the
    // server's answer, not the initial guess.
    bool ready() const { return m_ready; }

    // Re-reads both; notifies only what changed. While the server's device list
    // is missing, the microphone keeps its last reading.
    Q_INVOKABLE void refresh();
    // From the permission rows; each ends when the system answered.
    Q_INVOKABLE void requestMicrophone() { requestMicrophoneTask(); }
    Q_INVOKABLE void requestSystemAudio() { requestSystemAudioTask(); }
    QCoro::Task<> requestMicrophoneTask();
    QCoro::Task<> requestSystemAudioTask();

    // The recorder's start was refused by the sound server: the microphone is denied.
    void noteMicrophoneRefused();

Q_SIGNALS:
    void microphoneChanged();
    void systemAudioChanged();
    void requestingSystemAudioChanged();
    void onboardedChanged();
    void readyChanged();

private:
    void setMicrophone(Status status);
    void setSystemAudio(Status status);
    void setRequestingSystemAudio(bool requesting);
    void openSoundSettings();

    Backend m_backend;
    Status m_microphone = Status::notAsked;
    Status m_systemAudio = Status::notAsked;
    bool m_requestingSystemAudio = false;
    bool m_ready = false;
    // The last record stream was refused and none opened since.
    bool m_microphoneRefused = false;
};
