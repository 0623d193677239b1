#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "accounts/AuthStore.h"
#include "accounts/CalendarStore.h"
#include "app/CallReaction.h"
#include "app/Permissions.h"
#include "app/PromptState.h"
#include "app/SetupWindow.h"
#include "app/ShortcutToast.h"
#include "app/StillInMeetingWatch.h"
#include "app/UpdateHold.h"
#include "app/Updater.h"
#include "app/WaitContext.h"
#include "recording/CallApp.h"
#include "recording/CallDetector.h"
#include "recording/MeetingRecorder.h"
#include "recording/StillInMeetingCheck.h"
#include "uploads/UploadQueue.h"

class APIClient;
class AudioSystem;
class Clock;
class NetworkMonitor;
class SecureRandom;
class SleepInhibitor;
class UserPresence;
class AppModelPrompt;

// The meeting coordinator: created once at launch and handed to every window.
// It owns the stores and services, shows the questions its call reaction and
// its still-in-meeting watch ask and turns the answers into recordings, and
// answers the global shortcut.
//
// Main thread only. Every wait (countdowns, the end check, the service's
// answer) re-checks afterwards that the coordinator, the user and the session
// are still the ones it started with.
class AppModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app creates its one coordinator and hands it to the views")

    Q_PROPERTY(AuthStore *auth READ auth CONSTANT)
    Q_PROPERTY(UploadQueue *uploads READ uploads CONSTANT)
    Q_PROPERTY(MeetingRecorder *recorder READ recorder CONSTANT)
    Q_PROPERTY(CallDetector *detector READ detector CONSTANT)
    Q_PROPERTY(CalendarStore *calendar READ calendar CONSTANT)
    Q_PROPERTY(Permissions *permissions READ permissions CONSTANT)
    Q_PROPERTY(ShortcutToast *toast READ toast CONSTANT)
    Q_PROPERTY(SetupWindow *setupWindow READ setupWindow CONSTANT)
    // The update controller; null until updates are built in.
    Q_PROPERTY(Updater *updater READ updater CONSTANT)

    Q_PROPERTY(AppModelPrompt prompt READ prompt NOTIFY promptChanged)
    // Whole seconds left before the shown question answers itself; -1 for none.
    Q_PROPERTY(int autoAnswerSeconds READ autoAnswerSeconds NOTIFY autoAnswerSecondsChanged)
    Q_PROPERTY(QString recordError READ recordError NOTIFY recordErrorChanged)
    Q_PROPERTY(QString autoStopNotice READ autoStopNotice NOTIFY autoStopNoticeChanged)
    Q_PROPERTY(QStringList detectedCalls READ detectedCallNames NOTIFY detectedCallsChanged)
    // The language code new recordings are made in ("auto" lets the service detect it).
    Q_PROPERTY(
        QString recordingLanguage READ recordingLanguage WRITE setRecordingLanguage NOTIFY recordingLanguageChanged)
    // A call-ended question answers itself (stop) after 15 s.
    Q_PROPERTY(bool autoAnswerPrompts READ autoAnswerPrompts WRITE setAutoAnswerPrompts NOTIFY autoAnswerPromptsChanged)
    Q_PROPERTY(QUrl webAppURL READ webAppURL CONSTANT)
    Q_PROPERTY(int recordingsStarting READ recordingsStarting NOTIFY recordingsStartingChanged)

public:
    enum class PromptKind { NoPrompt, CallStarted, CallEnded, StillInMeeting };
    Q_ENUM(PromptKind)

    // The question put to the user (declared below the class).
    using Prompt = AppModelPrompt;

    // What the coordinator is built on. forApp() gives the real backends; tests
    // fill doubles. Null pointers take the process's own.
    struct Dependencies
    {
        APIClient *api = nullptr;
        AudioSystem *audio = nullptr;
        Clock *clock = nullptr;
        UserPresence *presence = nullptr;         // required
        SleepInhibitor *sleepInhibitor = nullptr; // null: nothing kept awake, no wake handling
        NetworkMonitor *network = nullptr;
        SecureRandom *random = nullptr;
        QString recordingsRoot;            // empty: the standard folder
        std::optional<QTimeZone> timeZone; // none: the system's
        Permissions::Backend permissions;  // empty functions: Permissions::Backend::forApp()
        Updater *updater = nullptr;
        // Objects made for the coordinator that it keeps alive with itself.
        std::vector<std::unique_ptr<QObject>> owned;

        // The desktop's presence, logind's inhibitor, the keyring-backed client,
        // the PulseAudio sound server and the real clock.
        static Dependencies forApp();
    };

    // Quiet time and timings of the questions.
    static constexpr std::chrono::seconds autoStartDelay{10};
    static constexpr std::chrono::seconds callEndedAnswerDelay{15};
    // How long the first onboarding decision waits for the sound server's devices.
    static constexpr std::chrono::seconds soundServerWait{10};

    explicit AppModel(Dependencies dependencies, QObject *parent = nullptr);
    ~AppModel() override;

    AuthStore *auth() const { return m_auth; }
    UploadQueue *uploads() const { return m_uploads; }
    MeetingRecorder *recorder() const { return m_recorder; }
    CallDetector *detector() const { return m_detector; }
    CalendarStore *calendar() const { return m_calendar; }
    Permissions *permissions() const { return m_permissions; }
    ShortcutToast *toast() const { return m_toast; }
    SetupWindow *setupWindow() const { return m_setupWindow; }
    Updater *updater() const { return m_updater; }

    // --- state ---
    Prompt prompt() const;
    // The only way a question is shown or withdrawn.
    void setPrompt(const Prompt &prompt);
    int autoAnswerSeconds() const { return m_promptState->secondsLeft(); }
    // The question shown and its countdown.
    const PromptState *promptState() const { return m_promptState; }
    QString recordError() const { return m_recordError.value_or(QString()); }
    QString autoStopNotice() const { return m_autoStopNotice ? m_autoStopNotice() : QString(); }
    // Calls of applications whose detection switch is on, in CallApp order.
    QList<CallApp> detectedCalls() const;
    QStringList detectedCallNames() const;
    QString recordingLanguage() const;
    void setRecordingLanguage(const QString &code);
    bool autoAnswerPrompts() const;
    void setAutoAnswerPrompts(bool on);
    QUrl webAppURL() const;
    int recordingsStarting() const { return m_recordingsStarting; }
    // How the app answers a call the detector reports.
    CallReaction *callReaction() const { return m_callReaction; }
    // Whether the user is still in a meeting after a long quiet time.
    StillInMeetingWatch *stillInMeetingWatch() const { return m_stillInMeetingWatch; }

    // --- actions of the windows, the prompt and the shortcut ---
    // "" records all audio; otherwise a raw CallApp value.
    Q_INVOKABLE void startRecording(const QString &app);
    // The start; the returned task ends when the recorder's start ended.
    QCoro::Task<> startRecordingFor(std::optional<CallApp> app);
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void keepRecording();
    Q_INVOKABLE void ignoreCall(const QString &app);
    void ignoreCall(CallApp app);
    // Re-runs the reaction to the detector, the recorder and the session now.
    Q_INVOKABLE void evaluate();
    Q_INVOKABLE void toggleRecordingFromShortcut();
    // Runs when the recording language or the event choice changes: a call-started
    // question then waits for the user. Other questions keep their countdown (a
    // still-in-meeting question must stop a forgotten recording).
    void promptPickersChanged();
    // "recording", "prompt", "call" or "".
    Q_INVOKABLE QString updateHoldName() const;

    std::optional<UpdateHold> updateHold() const;
    // The application became active (a window of ours took focus).
    void appDidBecomeActive();
    // Runs after every change of the session phase, and once the sound
    // server's devices are known (or soundServerWait passed without them).
    void onboardIfNeeded();
    void handleMaxDuration();

Q_SIGNALS:
    void promptChanged();
    void autoAnswerSecondsChanged();
    void recordErrorChanged();
    void autoStopNoticeChanged();
    void detectedCallsChanged();
    void recordingLanguageChanged();
    void autoAnswerPromptsChanged();
    void recordingsStartingChanged();

private:
    WaitContext waitContext() const;
    bool stillHolds(const WaitContext &context) const;

    // Shows `prompt`; `stillInMeetingAnswer` is what answered the still-in-meeting
    // question it replaces, if the watch took that question back.
    void replacePrompt(const Prompt &prompt, const std::optional<QString> &stillInMeetingAnswer);
    void logStillInMeetingAnswer(StillInMeetingCheck::Reason reason, const std::optional<QString> &answer);
    void stopAfterUnansweredStillInMeeting();
    void scheduleAutoAnswer();
    void autoAnswerFired(const Prompt &armed);

    void refreshDetectedCalls();
    void trackSignIn();
    static QCoro::Task<> soundServerWaitTask(QPointer<AppModel> self, Clock *clock);
    static QCoro::Task<> startRecordingTask(QPointer<AppModel> self, std::optional<CallApp> app,
                                            std::optional<CalendarEvent> event);
    static QCoro::Task<> shortcutResultTask(QPointer<AppModel> self, QCoro::Task<> start);
    void showToast(const QString &english, const QString &symbol, bool isError);

    void setRecordError(std::optional<QString> text);
    // The notice's text in the interface language of the moment; empty for none.
    void setAutoStopNotice(std::function<QString()> text);
    void setRecordingsStarting(int count);

    std::vector<std::unique_ptr<QObject>> m_owned;
    APIClient *m_api;
    AudioSystem *m_audio;
    Clock *m_clock;
    UserPresence *m_presence;
    SleepInhibitor *m_sleepInhibitor;

    AuthStore *m_auth = nullptr;
    CallDetector *m_detector = nullptr;
    CalendarStore *m_calendar = nullptr;
    Permissions *m_permissions = nullptr;
    Updater *m_updater = nullptr;
    SetupWindow *m_setupWindow = nullptr;
    ShortcutToast *m_toast = nullptr;
    UploadQueue *m_uploads = nullptr;
    MeetingRecorder *m_recorder = nullptr;

    PromptState *m_promptState = nullptr;
    std::optional<QString> m_recordError;
    std::function<QString()> m_autoStopNotice;
    CallReaction *m_callReaction = nullptr;
    StillInMeetingWatch *m_stillInMeetingWatch = nullptr;
    std::optional<bool> m_wasSignedOut;
    int m_recordingsStarting = 0;
    QList<CallApp> m_lastDetectedCalls;

    bool m_signInPending = false;
    // The sound server did not list its devices within soundServerWait.
    bool m_soundServerWaitOver = false;
};

// The question put to the user. Equal when kind and payload are equal.
class AppModelPrompt
{
    Q_GADGET
    QML_VALUE_TYPE(appPrompt)
    Q_PROPERTY(AppModel::PromptKind kind READ kind CONSTANT)
    Q_PROPERTY(QString app READ appName CONSTANT)
    Q_PROPERTY(QString reason READ reasonName CONSTANT)
public:
    AppModelPrompt() = default;
    static AppModelPrompt none() { return {}; }
    static AppModelPrompt callStarted(CallApp app)
    {
        return AppModelPrompt(AppModel::PromptKind::CallStarted, app, std::nullopt);
    }
    static AppModelPrompt callEnded(CallApp app)
    {
        return AppModelPrompt(AppModel::PromptKind::CallEnded, app, std::nullopt);
    }
    static AppModelPrompt stillInMeeting(StillInMeetingCheck::Reason reason)
    {
        return AppModelPrompt(AppModel::PromptKind::StillInMeeting, std::nullopt, reason);
    }

    AppModel::PromptKind kind() const { return m_kind; }
    bool isNone() const { return m_kind == AppModel::PromptKind::NoPrompt; }
    const std::optional<CallApp> &app() const { return m_app; }
    const std::optional<StillInMeetingCheck::Reason> &reason() const { return m_reason; }
    // The raw values, empty for none ("zoom"; "noSpeech", "away").
    QString appName() const { return m_app ? m_app->rawValue() : QString(); }
    QString reasonName() const { return m_reason ? StillInMeetingCheck::rawValue(*m_reason) : QString(); }

    friend bool operator==(const AppModelPrompt &, const AppModelPrompt &) = default;

private:
    AppModelPrompt(AppModel::PromptKind kind, std::optional<CallApp> app,
                   std::optional<StillInMeetingCheck::Reason> reason)
        : m_kind(kind), m_app(app), m_reason(reason)
    {}
    AppModel::PromptKind m_kind = AppModel::PromptKind::NoPrompt;
    std::optional<CallApp> m_app;
    std::optional<StillInMeetingCheck::Reason> m_reason;
};
