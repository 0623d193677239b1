#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "recording/CallApp.h"
#include "service/CalendarRecords.h"
#include "uploads/LocalRecording.h"

template<typename T> class QPromise;
class AudioGate;
class AudioMixer;
class AudioSystem;
class ChunkWriter;
class Clock;
class MeetingRecorderSupervision;
class MicrophoneCapture;
class SilenceMonitor;
class SleepInhibitor;
class SpeechDetector;
class SystemAudioTap;
class UploadQueue;

// Records one meeting at a time: the microphone and the call's audio, mixed (or
// side by side when the user keeps separate tracks) into ten-second chunk files of
// a recording that the upload queue takes to the service while the meeting runs.
//
// A recording is made of takes: the start opens take 0, every resume after a pause
// opens the next, each with its own writer numbering its files from 0. While a
// recording exists the recorder keeps its clock, stops it at three hours, follows
// device changes (a new default output moves the capture of everything played;
// the capture of one application's streams follows them by itself; a microphone
// that goes away is tried again with growing pauses while the call audio goes on),
// and notices a call capture that delivers nothing while the call application plays.
//
// Main thread only. Capture callbacks run on their own threads and only feed the
// silence monitors and the mixer; everything else hops to the main thread.
class MeetingRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    // Whole minutes before the automatic stop within its last five minutes, else 0.
    Q_PROPERTY(int minutesUntilAutoStop READ minutesUntilAutoStop NOTIFY elapsedChanged)
    Q_PROPERTY(float microphoneLevel READ microphoneLevel NOTIFY microphoneLevelChanged)
    Q_PROPERTY(float systemLevel READ systemLevel NOTIFY systemLevelChanged)
    Q_PROPERTY(QString callApp READ callAppRawValue NOTIFY callAppChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString systemAudioWarning READ systemAudioWarning NOTIFY systemAudioWarningChanged)
    Q_PROPERTY(QString microphoneName READ microphoneName NOTIFY microphoneNameChanged)
    Q_PROPERTY(QString microphoneWarning READ microphoneWarning NOTIFY microphoneWarningChanged)
    Q_PROPERTY(bool microphoneSilent READ microphoneSilent NOTIFY microphoneSilentChanged)
    Q_PROPERTY(bool systemAudioBlocked READ systemAudioBlocked NOTIFY systemAudioBlockedChanged)
    Q_PROPERTY(QDateTime lastSpeechAt READ lastSpeechAt NOTIFY lastSpeechAtChanged)
    Q_PROPERTY(QUuid recordingId READ recordingId NOTIFY recordingIdChanged)

public:
    enum class State { idle, recording, paused };
    Q_ENUM(State)

    // Clock: the 0.25 s tick, housekeeping every 20 ticks, the three-hour stop.
    // While nothing shows the elapsed time the clock wakes only every idleTicks
    // ticks (and for the housekeeping), on the same grid of ticks.
    static constexpr std::chrono::milliseconds tick{250};
    static constexpr int housekeepingTicks = 20;
    static constexpr int idleTicks = 4;
    // Silence thresholds of the microphone and the call audio, in seconds.
    static constexpr double microphoneSilenceSeconds = 3;
    static constexpr double systemSilenceSeconds = 15;
    // How long a take that ends waits for the captures to deliver its last moments
    // (the server hands them over a fragment or two later).
    static constexpr std::chrono::milliseconds tailWait{400};

    struct Options
    {
        Clock *clock = nullptr;       // null: the process's own
        AudioSystem *audio = nullptr; // null: the process's own sound server
        // Held from a successful start to the stop, so the machine does not sleep
        // while a meeting is recorded; null holds nothing (the coordinator owns one).
        SleepInhibitor *sleepInhibitor = nullptr;
    };

    explicit MeetingRecorder(UploadQueue *queue, QObject *parent = nullptr);
    MeetingRecorder(UploadQueue *queue, Options options, QObject *parent = nullptr);
    ~MeetingRecorder() override;

    // --- for the coordinator ---
    // Registers a recording with the upload queue and starts take 0. Does nothing
    // (and throws nothing) when not idle, already starting, or nobody is signed in.
    // Throws RecorderFailure (no microphone, no encoder, the sound server refused),
    // MicrophoneCapture::RestartingTooOften, or CancellationError.
    QCoro::Task<> start(QString language, std::optional<CallApp> app, std::optional<CalendarEvent> event);
    // recording -> paused: the take ends, its last file is closed.
    Q_INVOKABLE void pause();
    // paused -> recording with a new take; throws what the take start throws.
    QCoro::Task<> resume();
    // Ends the recording and hands it to the upload queue with its duration.
    Q_INVOKABLE void stop();
    // Called instead of stop() when the recording reaches three hours.
    std::function<void()> onMaxDuration;

    // --- for the settings' microphone picker, and the device handling ---
    // Restarts the microphone 1 s from now (again with growing pauses while it fails).
    Q_INVOKABLE void restartMicrophone();

    // --- for the level meters ---
    // The levels are posted to the main thread only while a meter shows them: each
    // meter on screen holds a showing (true) until it hides (false). With none, both
    // read 0 and a recording wakes the main thread for nothing.
    void showLevels(bool shown);
    // The same for the elapsed time: each view on screen that shows it holds a
    // showing (true) until it hides (false). A first showing brings elapsed up to
    // date at once; with none the clock ticks slowly and elapsed may lag by up to
    // idleTicks ticks.
    void showElapsed(bool shown);

    // --- state ---
    State state() const { return m_state; }
    double elapsed() const { return m_elapsed; }
    int minutesUntilAutoStop() const;
    float microphoneLevel() const { return m_microphoneLevel; }
    float systemLevel() const { return m_systemLevel; }
    const std::optional<CallApp> &callApp() const { return m_callApp; }
    QString callAppRawValue() const { return m_callApp ? m_callApp->rawValue() : QString(); }
    // Texts in the interface language at the moment of the call; empty for none.
    QString errorMessage() const;
    QString systemAudioWarning() const;
    QString microphoneWarning() const;
    QString microphoneName() const { return m_microphoneName.value_or(QString()); }
    bool microphoneSilent() const { return m_microphoneSilent; }
    bool systemAudioBlocked() const { return m_systemAudioBlocked; }
    // Wall-clock time of the last speech heard while recording; invalid for none.
    QDateTime lastSpeechAt() const { return m_lastSpeechAt; }
    // Whether silence of the speech detector means anything (the still-in-meeting check).
    bool speechDetectionWorks() const;
    QUuid recordingId() const { return m_recordingId; }
    int take() const { return m_take; }
    bool separateTracks() const { return m_separateTracks; }
    // The recording being captured, as the upload queue keeps it.
    std::optional<LocalRecording> currentRecording() const;
    MicrophoneCapture &microphone() const { return *m_microphone; }

Q_SIGNALS:
    void stateChanged();
    void elapsedChanged();
    void microphoneLevelChanged();
    void systemLevelChanged();
    void callAppChanged();
    void errorMessageChanged();
    void systemAudioWarningChanged();
    void microphoneNameChanged();
    void microphoneWarningChanged();
    void microphoneSilentChanged();
    void systemAudioBlockedChanged();
    void lastSpeechAtChanged();
    void recordingIdChanged();

private:
    // takes
    // The moment a take begins (Record pressed, the call accepted, Resume), on the
    // steady clock the captures are timed by and on the recorder's own clock.
    struct Moment
    {
        std::chrono::nanoseconds steady;
        std::chrono::milliseconds monotonic;
    };
    Moment now() const;
    // beginRecording: registers the recording of a start once the captures are asked for.
    QCoro::Task<> startTake(Moment at, std::function<void()> beginRecording = {});
    QFuture<void> closeTake(std::chrono::nanoseconds end);
    QCoro::Task<> runCloseTake(std::shared_ptr<AudioMixer> mixer, std::shared_ptr<SystemAudioTap> tap,
                               std::shared_ptr<AudioGate> gate, std::chrono::nanoseconds end,
                               std::shared_ptr<QPromise<void>> done);
    QCoro::Task<> startMicrophone();
    void pauseInternal();
    void afterStart();
    void writerFailed(int take, int error);
    void startSystemTap();
    void stopSystemTap();
    void microphoneAway(bool away);
    QCoro::Task<> runSystemTapStart(std::shared_ptr<AudioGate> gate, std::optional<CallApp> app);
    QCoro::Task<> finishWhenWritten(std::shared_ptr<AudioMixer> mixer, QUuid id, qint64 durationMs);
    std::shared_ptr<AudioMixer> makeMixer(bool stereo);

    // setters that announce only real changes
    void setState(State value);
    void setElapsed(double value);
    void setMicrophoneLevel(float value);
    void setSystemLevel(float value);
    void setCallApp(std::optional<CallApp> value);
    void setErrorKey(const QString &english);
    void setSystemAudioWarningKey(const QString &english);
    void setMicrophoneWarningKey(const QString &english);
    void setMicrophoneName(std::optional<QString> value);
    void setMicrophoneSilent(bool value);
    void setSystemTapSilent(bool value);
    void setSystemAudioBlocked(bool value);
    void setLastSpeechAt(const QDateTime &value);
    void setRecordingId(const QUuid &value);
    void setKeepAwake(bool on);

    UploadQueue *m_queue;
    Clock *m_clock;
    AudioSystem *m_audio;
    QPointer<SleepInhibitor> m_sleepInhibitor;
    bool m_awake = false;

    State m_state = State::idle;
    double m_elapsed = 0;
    float m_microphoneLevel = 0;
    float m_systemLevel = 0;
    std::optional<CallApp> m_callApp;
    QString m_errorKey; // English; shown through the text lookup
    QString m_systemAudioWarningKey;
    QString m_microphoneWarningKey;
    std::optional<QString> m_microphoneName;
    bool m_microphoneSilent = false;
    bool m_systemAudioBlocked = false;
    QDateTime m_lastSpeechAt;

    std::unique_ptr<MicrophoneCapture> m_microphone;
    std::shared_ptr<SystemAudioTap> m_systemTap;
    std::shared_ptr<AudioMixer> m_mixer;
    std::shared_ptr<SilenceMonitor> m_silence;
    std::shared_ptr<SilenceMonitor> m_systemSilence;
    std::shared_ptr<SpeechDetector> m_speech;
    bool m_systemTapSilent = false;
    std::shared_ptr<ChunkWriter> m_writer;
    QFuture<void> m_takeClosed; // of the take that ended last: finished once its captures stopped
    QUuid m_recordingId;
    int m_take = -1;
    double m_accumulated = 0;                                 // seconds of the finished takes
    std::optional<std::chrono::milliseconds> m_takeStartedAt; // monotonic
    std::optional<QString> m_microphoneTarget;
    bool m_separateTracks = false;
    bool m_startingTake = false;
    bool m_stopWhenStarted = false;
    bool m_writerFailedWhileStarting = false;
    int m_writerError = 0; // the errno of a failure while starting
    std::shared_ptr<AudioGate> m_systemTapGate;
    // Meters showing the levels; the capture threads read whether there are any.
    int m_levelViewers = 0;
    std::shared_ptr<std::atomic<bool>> m_levelsShown = std::make_shared<std::atomic<bool>>(false);
    // The clock, device changes, echo cancellation and the silent-tap check.
    std::unique_ptr<MeetingRecorderSupervision> m_supervision;
};

// Whether the default output is a headphone route: a Bluetooth device, or an
// output whose active port is headphones or a headset jack.
bool outputIsHeadphones(AudioSystem *audio = nullptr);
// The notice shown after the automatic stop, in the interface language.
QString autoStopNoticeText();
