#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <optional>

#include "app/WaitContext.h"
#include "recording/CallApp.h"

class APIClient;
class AppModelPrompt;
class AuthStore;
class CalendarStore;
class CallDetector;
class CallEndCheck;
class Clock;
class MeetingRecorder;
class PromptState;
class UploadQueue;

// How the app answers what the detector, the recorder and the session report:
// it offers to record a call that started, asks whether to stop once the
// recorded call let go of the microphone, stops a recording the user may no
// longer make, and keeps the upload queue and the calendar with the signed-in
// user. It remembers the calls the user declined and the browser calls whose
// question waits for the service to say whether this user records elsewhere.
//
// Main thread only. Every wait re-checks afterwards that the user and the
// session are still the ones it started with.
class CallReaction : public QObject
{
    Q_OBJECT

public:
    // What the reaction reads, and its one way to put a question on screen.
    struct Inputs
    {
        APIClient *api = nullptr;
        Clock *clock = nullptr;
        AuthStore *auth = nullptr;
        UploadQueue *uploads = nullptr;
        CalendarStore *calendar = nullptr;
        CallDetector *detector = nullptr;
        MeetingRecorder *recorder = nullptr;
        const PromptState *prompt = nullptr;
        // Shows `prompt` in place of the current question (none withdraws it).
        std::function<void(const AppModelPrompt &prompt)> show;
    };

    // How long a call must stay off the microphone before the question to stop.
    static constexpr std::chrono::seconds endCheckDelay{5};
    // How far back a recording of this user on another device counts.
    static constexpr std::chrono::seconds elsewhereWindow{10800};

    explicit CallReaction(Inputs inputs, QObject *parent = nullptr);

    // Reacts to the detector, the recorder and the session as they are now.
    void evaluate();
    // Reacts once control returns to the event loop, however many changes came before.
    void trackChange();

    // Calls of applications whose detection switch is on, in CallApp order.
    QList<CallApp> detectedCalls() const;
    // Calls the user declined; a call leaves the set once it is over.
    const QSet<CallApp> &ignored() const { return m_ignored; }
    // Browser calls waiting for the service before they are asked about.
    const QSet<CallApp> &checking() const { return m_checking; }
    // The user kept recording past the call's end: no further end check until
    // the call uses the microphone again.
    bool keepRecordingConfirmed() const { return m_keepRecordingConfirmed; }
    // The wait after the recorded call let go of the microphone.
    const CallEndCheck *endCheck() const { return m_endCheck; }

    // The call is not asked about again while it lasts.
    void ignore(CallApp app);
    // The user answered the question shown with "keep recording".
    void keepRecording();
    void cancelEndCheck();
    // Whether a recording of this user runs on another device; false on any failure.
    QCoro::Task<bool> isRecordingElsewhere();

Q_SIGNALS:
    // A reaction begins: the calls shown may have changed (a detection switch).
    void evaluating();
    // A reaction queued by trackChange() ran; what follows it in the same turn
    // does not queue another.
    void tracked();
    void ignoredChanged();
    void checkingChanged();

private:
    WaitContext waitContext() const;
    bool stillHolds(const WaitContext &context) const;
    void show(const AppModelPrompt &prompt);
    void runTracking();
    void askAfterCheckingElsewhere(CallApp browser);
    static QCoro::Task<> checkElsewhereTask(QPointer<CallReaction> self, CallApp browser, WaitContext context);
    void startEndCheck(CallApp app);
    void endCheckEnded(CallApp app, const WaitContext &context);
    void setIgnored(QSet<CallApp> apps);
    void setChecking(QSet<CallApp> apps);

    Inputs m_in;
    CallEndCheck *m_endCheck = nullptr;
    QSet<CallApp> m_ignored;
    QSet<CallApp> m_checking;
    bool m_keepRecordingConfirmed = false;
    std::optional<QString> m_signedInUserId;
    bool m_trackingPending = false;
    bool m_inReaction = false;
};
