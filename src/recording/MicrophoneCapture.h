#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "recording/AudioBufferView.h"

class AudioGate;
class AudioSystem;
class Clock;

// Delivers the user's microphone to the recorder. Two ways behind one interface:
// - directly (DeviceInput): the source's own samples, rate and channels, unchanged;
// - with echo cancellation (EchoCancellingInput), when the recorder asks for voice
//   processing: what the loudspeakers play is taken out of the microphone.
// Other applications' audio is never lowered while recording: the desktop has no
// such service, so there is nothing to turn down.
//
// What the recorder relies on: every start first stops the previous capture; more
// than five starts within three seconds are refused; a start overtaken by a later
// stop or start ends with CancellationError and changes nothing; no buffer is
// delivered once stop() returned; a device that changes or goes away is reported
// once, on the main thread, and only for the capture that is current.
//
// Main thread only. Set-up and teardown run on the audio-control queue.
class MicrophoneCapture : public QObject
{
    Q_OBJECT
public:
    // Called on the capture's own thread, never on the main thread; the view is
    // valid during the call only.
    using OnBuffer = std::function<void(const AudioBufferView &)>;
    using OnConfigurationChange = std::function<void()>;

    // A start refused because the microphone was started too often just now.
    class RestartingTooOften : public std::exception
    {
    public:
        const char *what() const noexcept override { return "No microphone is available."; }
        QString localizedDescription() const;
    };

    static constexpr int maxStartsInWindow = 5;
    static constexpr std::chrono::milliseconds startWindow{3000};

    // Null arguments take the process's own clock and sound server.
    explicit MicrophoneCapture(Clock *clock = nullptr, AudioSystem *audio = nullptr, QObject *parent = nullptr);
    ~MicrophoneCapture() override;

    // Starts capturing the chosen microphone (selectedMicrophone()). Throws
    // RestartingTooOften, CancellationError (overtaken), or RecorderFailure (no
    // microphone, or the sound server refused). Afterwards device(), deviceName()
    // and formatDescription() describe what runs.
    QCoro::Task<> start(OnBuffer onBuffer, OnConfigurationChange onConfigurationChange);
    // Returns at once; the capture is torn down shortly after on the audio-control queue.
    void stop();
    // Before a take ends: the capture settles a step in its times that it has not
    // confirmed yet (DeviceInput::settleTail, EchoCancellingInput::settleTail), on the
    // audio-control queue. Ends once that has been decided and, if followed, handed on.
    QCoro::Task<> settleTail();

    // Set before a start: true asks for echo cancellation.
    bool voiceProcessing() const { return m_voiceProcessing; }
    void setVoiceProcessing(bool on) { m_voiceProcessing = on; }

    // Of the last successful start that was still current.
    const QString &device() const { return m_device; }
    const std::optional<QString> &deviceName() const { return m_deviceName; }
    // "1ch 48000Hz", with " voice processing" when echo cancellation runs.
    const QString &formatDescription() const { return m_formatDescription; }

    struct Engine;

private:
    Clock *m_clock;
    AudioSystem *m_audio;
    std::shared_ptr<Engine> m_engine;
    quint64 m_generation = 0;
    std::shared_ptr<AudioGate> m_gate;
    QString m_device;
    std::optional<QString> m_deviceName;
    QString m_formatDescription;
    bool m_voiceProcessing = false;
    QList<std::chrono::milliseconds> m_recentStarts; // monotonic
};
