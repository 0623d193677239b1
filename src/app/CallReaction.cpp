/*
 * Turns changes in detected calls, recording and sign-in into prompts, and stops a recording once
 * access is lost. Signals feed trackChange(), which folds a burst of them into one queued
 * evaluate(). That pass first brings the ignored calls, the crash reporter's user, the uploads and
 * the calendar up to date, then checks access, and last picks a prompt for the idle or the
 * recording state. Two paths finish later: the end check, and the service query before a browser
 * call is offered. Both carry a WaitContext from their start and compare it and the live state
 * again before showing anything.
 */
#include "app/CallReaction.h"

#include <QTimer>

#include "accounts/AuthStore.h"
#include "accounts/CalendarStore.h"
#include "app/AppLog.h"
#include "platform/IgnoringFailure.h"
#include "app/AppModel.h"
#include "app/CallEndCheck.h"
#include "app/PromptState.h"
#include "platform/Clock.h"
#include "platform/CrashReporter.h"
#include "recording/CallDetector.h"
#include "recording/MeetingRecorder.h"
#include "service/APIClient.h"
#include "service/L10n.h"
#include "service/LanguageSync.h"
#include "uploads/UploadQueue.h"

namespace {

// ["teams","zoom"], sorted by raw value, as the log lines show a set of calls.
QString rawList(const QSet<CallApp> &apps)
{
    QStringList names;
    for (CallApp app : apps)
        names.append(u'"' + app.rawValue() + u'"');
    // QSet iterates in no fixed order, so without the sort the same calls could be logged
    // differently from one line to the next.
    names.sort();
    return u'[' + names.join(QStringLiteral(", ")) + u']';
}

using Prompt = AppModelPrompt;
using PromptKind = AppModel::PromptKind;

}

CallReaction::CallReaction(Inputs inputs, QObject *parent) : QObject(parent), m_in(std::move(inputs))
{
    // These are used later without a null check, and an empty show would throw when called. The
    // assertion only acts in builds that keep Q_ASSERT.
    Q_ASSERT(m_in.api && m_in.clock && m_in.auth && m_in.uploads && m_in.calendar && m_in.detector && m_in.recorder
             && m_in.prompt && m_in.show);
    m_endCheck = new CallEndCheck(m_in.clock, endCheckDelay, this);

    // The reaction follows the four things it decides from (and the ignored
    // calls, so that declining one call offers the next).
    connect(m_in.detector, &CallDetector::appsInCallChanged, this, &CallReaction::trackChange);
    connect(m_in.detector, &CallDetector::appsUsingMicrophoneChanged, this, &CallReaction::trackChange);
    connect(m_in.recorder, &MeetingRecorder::stateChanged, this, &CallReaction::trackChange);
    connect(m_in.auth, &AuthStore::phaseChanged, this, &CallReaction::trackChange);
    connect(this, &CallReaction::ignoredChanged, this, &CallReaction::trackChange);
}

QList<CallApp> CallReaction::detectedCalls() const
{
    QList<CallApp> calls;
    // Walking allCases() instead of the detector's set gives a fixed order, which decides the call
    // evaluate() offers first when several run at once.
    for (CallApp::Value app : CallApp::allCases()) {
        if (m_in.detector->appsInCall().contains(app) && CallApp(app).isEnabled())
            calls.append(app);
    }
    return calls;
}

void CallReaction::show(const Prompt &prompt)
{
    m_in.show(prompt);
}

WaitContext CallReaction::waitContext() const
{
    return WaitContext::now(*m_in.auth, *m_in.api);
}

bool CallReaction::stillHolds(const WaitContext &context) const
{
    return context.stillHolds(*m_in.auth, *m_in.api);
}

void CallReaction::setIgnored(QSet<CallApp> apps)
{
    if (m_ignored == apps)
        return;
    m_ignored = std::move(apps);
    Q_EMIT ignoredChanged();
}

void CallReaction::setChecking(QSet<CallApp> apps)
{
    // The constructor does not connect checkingChanged to trackChange(), so a browser leaving this
    // set starts no pass by itself; checkElsewhereTask() decides what follows.
    if (m_checking == apps)
        return;
    m_checking = std::move(apps);
    Q_EMIT checkingChanged();
}

void CallReaction::ignore(CallApp app)
{
    QSet<CallApp> ignored = m_ignored;
    ignored.insert(app);
    setIgnored(ignored);
}

void CallReaction::keepRecording()
{
    // The answer counts only while the question is still current, so this has to run before the
    // prompt is withdrawn. evaluate() clears the flag when the recorder is idle or the call uses
    // the microphone again.
    if (m_in.prompt->current().kind() == PromptKind::CallEnded)
        m_keepRecordingConfirmed = true;
}

void CallReaction::trackChange()
{
    // Changes caused by the reaction itself are dropped, and later ones join the pass already
    // queued: three signals in one turn lead to one evaluate().
    if (m_inReaction || m_trackingPending)
        return;
    m_trackingPending = true;
    // The zero timer lets the handlers now running finish, so the pass sees their final state.
    // With this as its context, the timer does not fire once the object is gone.
    QTimer::singleShot(0, this, &CallReaction::runTracking);
}

void CallReaction::runTracking()
{
    m_trackingPending = false;
    m_inReaction = true;
    evaluate();
    Q_EMIT tracked();
    m_inReaction = false;
}

void CallReaction::evaluate()
{
    const QSet<CallApp> calls = m_in.detector->appsInCall();
    Q_EMIT evaluating();
    MeetingRecorder *recorder = m_in.recorder;
    AuthStore *auth = m_in.auth;
    // No app while the recorder is not idle means that all audio is recorded; the log line and the
    // end check below both rely on this.
    const auto recordedApp = recorder->callApp();
    const bool recorderIdle = recorder->state() == MeetingRecorder::State::idle;
    qCInfo(lcCalls, "in call: %s, recording: %s", qUtf8Printable(rawList(calls)),
           qUtf8Printable(recordedApp    ? recordedApp->rawValue()
                          : recorderIdle ? QStringLiteral("no")
                                         : QStringLiteral("all audio")));

    {
        // With Teams and Zoom declined and only Zoom still in a call, the intersection leaves
        // Zoom, so the next Teams call is offered again.
        QSet<CallApp> stillInCall = m_ignored;
        stillInCall.intersect(calls);
        // evaluate() can be called directly or from runTracking(), so the earlier value is put
        // back instead of a plain false.
        const bool wasInReaction = m_inReaction;
        m_inReaction = true; // shrinking the set is no reason to run again
        setIgnored(stillInCall);
        m_inReaction = wasInReaction;
    }

    // Follow the signed-in user.
    const auto &phaseUser = auth->phase().user();
    const std::optional<QString> signedInId = phaseUser ? std::optional(phaseUser->id) : std::nullopt;
    // Comparing with the remembered id limits the language sync to a change of user instead of one
    // per pass. Signing out hands the crash reporter an empty id and starts no sync.
    if (signedInId != m_signedInUserId) {
        m_signedInUserId = signedInId;
        crashReporter().setUser(signedInId.value_or(QString()));
        if (signedInId)
            ignoringFailure(syncLanguageFromServer(m_in.api, L10n::shared()));
    }
    const auto active = auth->activeUser();
    const QString activeId = active ? active->id : QString();
    if (m_in.uploads->userId() != activeId)
        m_in.uploads->setUserId(activeId);
    m_in.calendar->setUser(active ? std::optional(active->id) : std::nullopt);

    // Access.
    if (!auth->approvedUser()) {
        // This covers sign-out as well as a signed-in user without approval. Both stop the
        // recording, but only a phase other than SignedIn adds the notice about being signed out.
        if (!recorderIdle) {
            recorder->stop();
            if (auth->phaseKind() != AuthStore::PhaseKind::SignedIn) {
                const QString text = localized(u"You were signed out, so the recording was stopped. It's saved on this "
                                               u"computer and uploads when you sign in again.");
                // A notice already waiting is kept, and the new text follows it after an empty
                // line.
                const auto existing = auth->notice();
                auth->setNotice(existing && !existing->isEmpty() ? *existing + QStringLiteral("\n\n") + text : text);
            }
        }
        show(Prompt::none());
        return;
    }
    // An approved user who is not active is offered nothing, but a recording already running goes
    // on to the checks below.
    if (!active && recorderIdle) {
        show(Prompt::none());
        return;
    }

    const PromptState &prompt = *m_in.prompt;
    // With no recording, what the end check left behind is cleared first, then questions that no
    // longer fit are withdrawn, and only then is a new call considered.
    if (recorderIdle) {
        cancelEndCheck();
        m_keepRecordingConfirmed = false;
        const PromptKind shown = prompt.current().kind();
        if (shown == PromptKind::CallEnded || shown == PromptKind::StillInMeeting)
            show(Prompt::none());
        if (prompt.current().kind() == PromptKind::CallStarted) {
            const CallApp app = *prompt.current().app();
            if (!calls.contains(app) || !app.isEnabled())
                show(Prompt::none());
        }
        // A question that still fits stays on screen, and a further call waits for a later pass.
        if (!prompt.current().isNone())
            return;
        // The first call neither declined nor waiting for the service is taken, and the return
        // ends the search, so one pass offers at most one call.
        for (CallApp app : detectedCalls()) {
            if (m_ignored.contains(app) || m_checking.contains(app))
                continue;
            // The calendar goes back to its automatic choice before the question, so a choice made
            // for an earlier call does not carry over.
            m_in.calendar->setChoice(CalendarChoice::automatic());
            m_in.calendar->refresh();
            if (app.isBrowser())
                askAfterCheckingElsewhere(app);
            else
                show(Prompt::callStarted(app));
            return;
        }
        return;
    }

    // Recording or paused.
    if (!recordedApp)
        return; // a recording of all audio is never asked about
    const CallApp app = *recordedApp;
    if (m_in.detector->appsUsingMicrophone().contains(app)) {
        if (m_endCheck->pending())
            qCInfo(lcCalls, "end check cancelled: %s uses the microphone again", qUtf8Printable(app.rawValue()));
        cancelEndCheck();
        // Using the microphone again starts a new round: the earlier "keep recording" no longer
        // counts, and the next release starts a fresh check.
        m_keepRecordingConfirmed = false;
        if (prompt.current() == Prompt::callEnded(app))
            show(Prompt::none());
    } else if (m_endCheck->pending() || prompt.current() == Prompt::callEnded(app) || m_keepRecordingConfirmed) {
        // Without the kept flag, the next signal would start another check, and the question would
        // return about five seconds later although the user had answered it.
        qCInfo(lcCalls, "end check not started: running %d, asked %d, kept %d", int(m_endCheck->pending()),
               int(prompt.current() == Prompt::callEnded(app)), int(m_keepRecordingConfirmed));
    } else {
        qCInfo(lcCalls, "end check started: %s released the microphone", qUtf8Printable(app.rawValue()));
        startEndCheck(app);
    }
    if (prompt.current().kind() == PromptKind::CallStarted)
        show(Prompt::none());
}

// --- the end check ----------------------------------------------------------

void CallReaction::cancelEndCheck()
{
    m_endCheck->cancel();
}

void CallReaction::startEndCheck(CallApp app)
{
    // The context is captured when the wait begins, so endCheckEnded() can tell whether the user
    // or session changed meanwhile.
    m_endCheck->start([self = QPointer<CallReaction>(this), app, context = waitContext()] {
        if (self)
            self->endCheckEnded(app, context);
    });
}

void CallReaction::endCheckEnded(CallApp app, const WaitContext &context)
{
    MeetingRecorder *recorder = m_in.recorder;
    const bool active = recorder->state() != MeetingRecorder::State::idle;
    qCInfo(lcCalls, "end check fired: active %d, recording %s, using %s", int(active),
           qUtf8Printable(recorder->callApp() ? recorder->callApp()->rawValue() : QStringLiteral("-")),
           qUtf8Printable(rawList(m_in.detector->appsUsingMicrophone())));
    if (!stillHolds(context))
        return;
    // Five seconds have passed, so the live state decides: the recording may have stopped, may
    // belong to another app, or the call may be back on the microphone. A paused recording still
    // counts as active.
    if (active && recorder->callApp() == app && !m_in.detector->appsUsingMicrophone().contains(app)) {
        qCInfo(lcCalls, "asking to stop: %s call ended", qUtf8Printable(app.rawValue()));
        show(Prompt::callEnded(app));
    }
}

// --- browser calls: a recording elsewhere -------------------------------------

void CallReaction::askAfterCheckingElsewhere(CallApp browser)
{
    // The browser is marked before the query starts, so passes that run during the wait skip it
    // and send no second query.
    QSet<CallApp> checking = m_checking;
    checking.insert(browser);
    setChecking(checking);
    checkElsewhereTask(QPointer<CallReaction>(this), browser, waitContext());
}

// The coroutine is static and holds a QPointer because the object may be destroyed during the
// wait. Its parameters are taken by value, so they live in the coroutine's own frame.
QCoro::Task<> CallReaction::checkElsewhereTask(QPointer<CallReaction> self, CallApp browser, WaitContext context)
{
    const auto active = self->m_in.auth->activeUser();
    const std::optional<QString> rememberedId = active ? std::optional(active->id) : std::nullopt;
    const bool elsewhere = co_await self->isRecordingElsewhere();
    if (!self)
        co_return;
    // The set is read again after the wait; writing back an earlier copy would lose a browser
    // added meanwhile.
    QSet<CallApp> checking = self->m_checking;
    checking.remove(browser);
    self->setChecking(checking);

    const auto nowActive = self->m_in.auth->activeUser();
    const bool sameUser = nowActive && rememberedId && nowActive->id == *rememberedId && self->stillHolds(context);
    if (!sameUser) {
        // The answer was for another session; ask again for this one.
        self->trackChange();
        co_return;
    }
    // A browser that fails here is not marked as ignored, so a later pass can still offer it.
    if (!browser.isEnabled() || !self->m_in.detector->appsInCall().contains(browser)
        || self->m_in.recorder->state() != MeetingRecorder::State::idle || !self->m_in.prompt->current().isNone()
        || self->m_ignored.contains(browser))
        co_return;
    if (elsewhere) {
        qCInfo(lcCalls, "not asking: %s call, a Brevanto recording is running elsewhere",
               qUtf8Printable(browser.rawValue()));
        // Declining on the user's behalf lasts until the call ends, and ignoredChanged queues a
        // pass that can offer another call.
        self->ignore(browser);
    } else {
        self->show(Prompt::callStarted(browser));
    }
}

QCoro::Task<bool> CallReaction::isRecordingElsewhere()
{
    // After the wait only self may be used, since this may no longer exist.
    QPointer<CallReaction> self(this);
    QList<RecordingMeeting> meetings;
    try {
        meetings = co_await m_in.api->meetingsBeingRecorded();
    } catch (...) {
        co_return false; // unknown: the question is asked
    }
    if (!self)
        co_return false;

    // Meetings recorded on this computer are known by their ids in the upload queue and must not
    // count as running elsewhere.
    QSet<QString> local;
    for (const LocalRecording &recording : self->m_in.uploads->recordings()) {
        if (recording.meetingId && !recording.meetingId->isEmpty())
            local.insert(*recording.meetingId);
    }
    // The window is 10800 seconds, three hours: at 15:00 a meeting created at 12:01 counts, while
    // one from exactly 12:00 does not.
    const QDateTime cutoff = self->m_in.clock->wallNow().addSecs(-elsewhereWindow.count());
    for (const RecordingMeeting &meeting : std::as_const(meetings)) {
        if (meeting.role == u"owner" && meeting.createdAt > cutoff && !local.contains(meeting.id))
            co_return true;
    }
    co_return false;
}
