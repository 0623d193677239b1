#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QCoro/QCoroTask>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class AudioSystem;
class Clock;
class MeetingRecorder;
class PropertyListener;
class SystemAudioTap;

// What watches over a recording while it exists, for the recorder that owns it:
// the recorder's clock and the three-hour stop, device changes (a new default
// output, a microphone that goes away and is tried again with growing pauses, the
// sound server going and coming back), echo cancellation as the output changes
// between speakers and headphones, and a call capture that delivers nothing while
// the call application plays.
//
// It reads the recorder's state through its public interface and changes the
// recording only through the operations the recorder hands it. Main thread only.
class MeetingRecorderSupervision : public QObject
{
public:
    // The recorder's own operations the supervision uses.
    struct Operations
    {
        // The work of every clock tick at monotonic time `now`: elapsed brought up
        // to date, spans that no capture delivered turned into silence.
        std::function<void(std::chrono::milliseconds now)> tick;
        // The running capture of the call audio; null for none.
        std::function<std::shared_ptr<SystemAudioTap>()> systemTap;
        // (Re)builds the capture of the call audio for the current take.
        std::function<void()> startSystemTap;
        // Opens the microphone for the current take; throws what the capture's start throws.
        std::function<QCoro::Task<>()> startMicrophone;
        // The device the microphone uses or is being opened on.
        std::function<QString()> microphoneInUse;
        // The microphone failed and is tried again (true), or it records again (false).
        std::function<void(bool away)> microphoneAway;
        std::function<void(bool blocked)> setSystemAudioBlocked;
    };

    MeetingRecorderSupervision(MeetingRecorder &recorder, Operations operations, Clock *clock, AudioSystem *audio);
    ~MeetingRecorderSupervision() override;

    // The recording started: the clock ticks from now.
    void startClock();
    // The recording ended: the clock stops.
    void stopClock();
    // See MeetingRecorder::showElapsed().
    void showElapsed(bool shown);

    // Restarts the microphone 1 s from now (again with growing pauses while it fails).
    void restartMicrophone();
    // A take ended: a restart under way stops, and the next take reports its own failures.
    void takeEnded();
    // Echo cancellation on for speakers, off for headphones (separate tracks only).
    void updateEchoCancellation();
    void checkSystemAudioBlocked();
    // A capture of the call audio starts: the flag its thread sets for every buffer it delivers.
    std::shared_ptr<std::atomic<bool>> systemTapStarting();

private:
    QCoro::Task<> clockLoop(quint64 generation);
    bool clockTick();
    std::chrono::milliseconds untilNextTick() const;
    void outputDeviceChanged();
    void inputDevicesChanged();
    void soundServerChanged();
    void restartMicrophoneAfter(std::chrono::milliseconds delay);
    QCoro::Task<> restartLoop(quint64 generation, QUuid recordingId, int take, std::chrono::milliseconds firstDelay);
    bool isCurrentTake(const QUuid &recordingId, int take) const;

    MeetingRecorder &m_recorder;
    Operations m_do;
    Clock *m_clock;
    AudioSystem *m_audio;

    quint64 m_clockGeneration = 0;
    bool m_clockRunning = false;
    std::chrono::milliseconds m_clockStartedAt{0}; // monotonic; tick n falls n ticks after it
    int m_housekeepingRounds = 0;                  // housekeeping passes run since the start
    int m_elapsedViewers = 0;

    quint64 m_restartGeneration = 0;
    bool m_microphoneFailureReported = false;
    bool m_microphoneRestartingTooOftenReported = false;
    bool m_soundServerLost = false;      // during this take; its return reopens every capture
    bool m_microphoneAttempting = false; // the restart loop awaits a start
    std::unique_ptr<PropertyListener> m_outputListener;
    std::unique_ptr<PropertyListener> m_devicesListener;
    std::unique_ptr<PropertyListener> m_defaultInputListener;

    // Set by the call capture's thread for each buffer; the housekeeping turns it
    // into m_systemDeliveredAt, the last check that found the capture delivering.
    std::shared_ptr<std::atomic<bool>> m_systemDelivered = std::make_shared<std::atomic<bool>>(false);
    std::chrono::milliseconds m_systemDeliveredAt{0}; // monotonic
};
