#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <functional>

class AudioSystem;

// The two accesses a recording needs, as the Linux sound server grants them:
// - the microphone: "granted" while the server offers an input source, "denied"
//   once the server refused our record stream (a sandbox or a PipeWire access
//   rule saying no: the stream fails with an access error; any other failure is
//   no refusal), until a later record stream opens again; "notAsked" while
//   there is no input at all;
// - the meeting audio: "granted" once a stream on an output's monitor could be
//   opened on this computer (remembered as "systemAudioAsked").
// Where asking again cannot help, the desktop's sound settings are opened.
// Also carries the setup window's "permissionsOnboarded" flag. Main thread only.
class Permissions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The coordinator owns the permissions model")
    Q_PROPERTY(Status microphone READ microphone NOTIFY microphoneChanged)
    Q_PROPERTY(Status systemAudio READ systemAudio NOTIFY systemAudioChanged)
    Q_PROPERTY(bool requestingSystemAudio READ requestingSystemAudio NOTIFY requestingSystemAudioChanged)
    Q_PROPERTY(bool onboarded READ onboarded WRITE setOnboarded NOTIFY onboardedChanged)
    Q_PROPERTY(bool onboardingLost READ onboardingLost NOTIFY onboardingLostChanged)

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
        // Whether the sound server offers an input source (monitors do not count).
        std::function<bool()> hasInput;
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
    // Onboarding was completed once, but the microphone is back to not asked.
    bool onboardingLost() const;

    // Re-reads both; notifies only what changed.
    Q_INVOKABLE void refresh();
    // From the permission rows; each ends when the system answered.
    Q_INVOKABLE void requestMicrophone() { requestMicrophoneTask(); }
    Q_INVOKABLE void requestSystemAudio() { requestSystemAudioTask(); }
    QCoro::Task<> requestMicrophoneTask();
    QCoro::Task<> requestSystemAudioTask();

    // The recorder's start was refused by the sound server: the microphone is denied.
    void noteMicrophoneRefused();

signals:
    void microphoneChanged();
    void systemAudioChanged();
    void requestingSystemAudioChanged();
    void onboardedChanged();
    void onboardingLostChanged();

private:
    void setMicrophone(Status status);
    void setSystemAudio(Status status);
    void setRequestingSystemAudio(bool requesting);
    void openSoundSettings();

    Backend m_backend;
    Status m_microphone = Status::notAsked;
    Status m_systemAudio = Status::notAsked;
    bool m_requestingSystemAudio = false;
    // The last record stream was refused and none opened since.
    bool m_microphoneRefused = false;
};
