#include "app/AppModel.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "BuildConfig.h"
#include "app/AppLog.h"
#include "app/RecordErrorText.h"
#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "platform/CrashReporter.h"
#include "platform/SecureRandom.h"
#include "platform/SleepInhibitor.h"
#include "platform/UserDefaults.h"
#include "platform/UserPresence.h"
#include "recording/MicrophoneCapture.h"
#include "recording/RecorderFailure.h"
#include "service/APIClient.h"
#include "service/APIError.h"
#include "service/AppConfig.h"
#include "service/L10n.h"
#include "service/LanguageSync.h"
#include "service/TransportError.h"

namespace {

// Fire-and-forget work whose failure changes nothing here.
QCoro::Task<> ignoringFailure(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
    }
}

// ["teams","zoom"], sorted by raw value, as the log lines show a set of calls.
QString rawList(const QSet<CallApp> &apps)
{
    QStringList names;
    for (CallApp app : apps)
        names.append(u'"' + app.rawValue() + u'"');
    names.sort();
    return u'[' + names.join(QStringLiteral(", ")) + u']';
}

bool isRefusedRecordStream(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RecorderFailure &failure) {
        return failure.audioError() && failure.audioError()->status == Permissions::accessRefusedStatus;
    } catch (...) {
        return false;
    }
}

}

// --- construction ---------------------------------------------------------

AppModel::AppModel(Dependencies deps, QObject *parent)
    : QObject(parent),
      m_owned(std::move(deps.owned)),
      m_api(deps.api ? deps.api : APIClient::shared()),
      m_audio(deps.audio ? deps.audio : AudioSystem::shared()),
      m_clock(deps.clock ? deps.clock : Clock::system()),
      m_presence(deps.presence),
      m_sleepInhibitor(deps.sleepInhibitor),
      m_stillInMeeting(*deps.presence)
{
    Q_ASSERT(m_presence);
    m_promptState = new PromptState(m_clock, this);
    m_endCheck = new CallEndCheck(m_clock, endCheckDelay, this);
    connect(m_promptState, &PromptState::secondsLeftChanged, this, &AppModel::autoAnswerSecondsChanged);
    connect(m_promptState, &PromptState::countdownEnded, this, [this] {
        const Prompt armed = m_promptState->current();
        autoAnswerFired(armed);
    });
    connect(L10n::shared(), &L10n::codeChanged, this, [this] {
        if (m_autoStopNotice)
            Q_EMIT autoStopNoticeChanged();
    });
    SecureRandom *random = deps.random ? deps.random : SecureRandom::system();
    const QTimeZone zone = deps.timeZone.value_or(QTimeZone::systemTimeZone());

    m_auth = new AuthStore(m_api, m_clock, random, this);
    m_detector = new CallDetector(m_audio, m_clock, this);
    m_calendar = new CalendarStore(m_api, m_clock, random, zone, this);
    Permissions::Backend backend = deps.permissions;
    if (!backend.hasInput || !backend.probeMicrophone || !backend.probeMeetingAudio || !backend.openSoundSettings) {
        const Permissions::Backend real = Permissions::Backend::forApp(m_audio);
        if (!backend.hasInput) {
            backend.hasInput = real.hasInput;
            backend.watchDevices = real.watchDevices;
        }
        if (!backend.probeMicrophone)
            backend.probeMicrophone = real.probeMicrophone;
        if (!backend.probeMeetingAudio)
            backend.probeMeetingAudio = real.probeMeetingAudio;
        if (!backend.openSoundSettings)
            backend.openSoundSettings = real.openSoundSettings;
    }
    m_permissions = new Permissions(std::move(backend), this);
    m_updater = deps.updater;
    m_setupWindow = new SetupWindow(this);
    m_toast = new ShortcutToast(m_clock, this);

    UploadQueue::Options uploadOptions;
    uploadOptions.root = deps.recordingsRoot;
    uploadOptions.api = m_api;
    uploadOptions.monitor = deps.network;
    uploadOptions.clock = m_clock;
    m_uploads = new UploadQueue(uploadOptions, this);

    MeetingRecorder::Options recorderOptions;
    recorderOptions.clock = m_clock;
    recorderOptions.audio = m_audio;
    recorderOptions.sleepInhibitor = m_sleepInhibitor;
    m_recorder = new MeetingRecorder(m_uploads, recorderOptions, this);
    QPointer<AppModel> weak(this);
    m_recorder->onMaxDuration = [weak] {
        if (weak)
            weak->handleMaxDuration();
    };

    m_detector->start();

    // The call reaction follows the four things it decides from (and the
    // ignored calls, so that declining one call offers the next).
    connect(m_detector, &CallDetector::appsInCallChanged, this, &AppModel::trackChange);
    connect(m_detector, &CallDetector::appsUsingMicrophoneChanged, this, &AppModel::trackChange);
    connect(m_recorder, &MeetingRecorder::stateChanged, this, &AppModel::trackChange);
    connect(m_recorder, &MeetingRecorder::stateChanged, this, &AppModel::tickStillInMeetingWhileRecording);
    connect(m_auth, &AuthStore::phaseChanged, this, &AppModel::trackChange);
    connect(this, &AppModel::ignoredChanged, this, &AppModel::trackChange);
    connect(m_detector, &CallDetector::appsInCallChanged, this, &AppModel::refreshDetectedCalls);

    connect(m_auth, &AuthStore::phaseChanged, this, &AppModel::trackSignIn);
    connect(m_permissions, &Permissions::readyChanged, this, &AppModel::trackSignIn);
    // Only a server that has not answered yet is waited for: an idle app keeps
    // no timer it does not need.
    if (!m_permissions->ready())
        soundServerWaitTask(weak, m_clock);

    // The restore settles the phase (possibly before it returns); the reaction
    // and the onboarding rule run after that change, queued, never during
    // construction.
    m_auth->restore();

    tickStillInMeetingWhileRecording();

    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                appDidBecomeActive();
        });
    }
    if (m_sleepInhibitor)
        connect(m_sleepInhibitor, &SleepInhibitor::machineWoke, m_uploads, &UploadQueue::kick);
}

AppModel::~AppModel()
{
    // The recorder goes first: it writes into the upload queue and holds the
    // sleep inhibitor, both of which it must not outlive.
    m_recorder->onMaxDuration = nullptr;
    delete m_recorder;
    m_recorder = nullptr;
}

// --- settings and derived state ---------------------------------------------

QString AppModel::recordingLanguage() const
{
    return UserDefaults::recordingLanguage().value();
}

void AppModel::setRecordingLanguage(const QString &code)
{
    if (code == recordingLanguage())
        return;
    UserDefaults::recordingLanguage().set(code);
    Q_EMIT recordingLanguageChanged();
}

bool AppModel::autoAnswerPrompts() const
{
    return UserDefaults::autoAnswerPrompts().value();
}

void AppModel::setAutoAnswerPrompts(bool on)
{
    const bool changed = UserDefaults::autoAnswerPrompts().stored() != on;
    UserDefaults::autoAnswerPrompts().set(on);
    if (changed)
        Q_EMIT autoAnswerPromptsChanged();
    scheduleAutoAnswer();
}

QList<CallApp> AppModel::detectedCalls() const
{
    QList<CallApp> calls;
    for (CallApp::Value app : CallApp::allCases()) {
        if (m_detector->appsInCall().contains(app) && CallApp(app).isEnabled())
            calls.append(app);
    }
    return calls;
}

void AppModel::refreshDetectedCalls()
{
    const QList<CallApp> now = detectedCalls();
    if (now == m_lastDetectedCalls)
        return;
    m_lastDetectedCalls = now;
    Q_EMIT detectedCallsChanged();
}

QStringList AppModel::detectedCallNames() const
{
    QStringList names;
    for (CallApp app : detectedCalls())
        names.append(app.rawValue());
    return names;
}

QUrl AppModel::webAppURL() const
{
    const QByteArray fromEnvironment = qgetenv("BREVANTO_WEB_BASE_URL");
    const QString raw = fromEnvironment.isEmpty() ? QString::fromUtf8(BuildConfig::webBaseUrl)
                                                  : QString::fromUtf8(fromEnvironment);
    const QUrl url(raw.trimmed(), QUrl::StrictMode);
    if (!raw.trimmed().isEmpty() && url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
        return url;
    return AppConfig::apiBaseURL();
}

std::optional<UpdateHold> AppModel::updateHold() const
{
    if (m_recorder->state() != MeetingRecorder::State::idle || m_recordingsStarting > 0)
        return UpdateHold::Recording;
    if (!m_promptState->current().isNone())
        return UpdateHold::Prompt;
    for (CallApp app : m_detector->appsUsingMicrophone()) {
        if (app.isEnabled())
            return UpdateHold::Call;
    }
    return std::nullopt;
}

QString AppModel::updateHoldName() const
{
    const auto hold = updateHold();
    if (!hold)
        return {};
    switch (*hold) {
    case UpdateHold::Recording: return QStringLiteral("recording");
    case UpdateHold::Prompt: return QStringLiteral("prompt");
    case UpdateHold::Call: return QStringLiteral("call");
    }
    return {};
}

void AppModel::setRecordError(std::optional<QString> text)
{
    if (m_recordError == text)
        return;
    m_recordError = std::move(text);
    Q_EMIT recordErrorChanged();
}

void AppModel::setAutoStopNotice(std::function<QString()> text)
{
    if (!text && !m_autoStopNotice)
        return;
    m_autoStopNotice = std::move(text);
    Q_EMIT autoStopNoticeChanged();
}

void AppModel::setIgnored(QSet<CallApp> apps)
{
    if (m_ignored == apps)
        return;
    m_ignored = std::move(apps);
    Q_EMIT ignoredChanged();
}

void AppModel::setChecking(QSet<CallApp> apps)
{
    if (m_checking == apps)
        return;
    m_checking = std::move(apps);
    Q_EMIT checkingChanged();
}

void AppModel::setRecordingsStarting(int count)
{
    if (m_recordingsStarting == count)
        return;
    m_recordingsStarting = count;
    Q_EMIT recordingsStartingChanged();
}

AppModel::WaitContext AppModel::waitContext() const
{
    const auto &user = m_auth->phase().user();
    return {user ? std::optional(user->id) : std::nullopt, m_api->sessionGeneration()};
}

bool AppModel::stillHolds(const WaitContext &context) const
{
    return waitContext().userId == context.userId && m_api->sessionGeneration() == context.sessionGeneration;
}

// --- the prompt and its countdown -------------------------------------------

AppModel::Prompt AppModel::prompt() const
{
    return m_promptState->current();
}

void AppModel::setPrompt(const Prompt &prompt)
{
    const Prompt old = m_promptState->current();
    if (!m_promptState->show(prompt))
        return;
    Q_EMIT promptChanged();
    promptDidChange(old);
}

void AppModel::promptDidChange(const Prompt &old)
{
    if (old.kind() == PromptKind::StillInMeeting && old.reason())
        logStillInMeetingAnswer(*old.reason());
    scheduleAutoAnswer();
}

void AppModel::logStillInMeetingAnswer(StillInMeetingCheck::Reason reason)
{
    QString answer;
    if (m_stillInMeetingAnswer)
        answer = *m_stillInMeetingAnswer;
    else if (m_promptState->current().kind() == PromptKind::CallEnded)
        answer = QStringLiteral("call ended");
    else
        answer = QStringLiteral("cancelled");
    m_stillInMeetingAnswer.reset();
    crashReporter().info(QStringLiteral("still in a meeting question"),
                         {{QStringLiteral("reason"), StillInMeetingCheck::rawValue(reason)},
                          {QStringLiteral("answer"), answer},
                          {QStringLiteral("minutes"), qint64(m_recorder->elapsed() / 60.0)}});
}

void AppModel::dismissStillInMeeting(const QString &answer)
{
    if (m_promptState->current().kind() != PromptKind::StillInMeeting)
        return;
    m_stillInMeetingAnswer = answer;
    setPrompt(Prompt::none());
}

void AppModel::scheduleAutoAnswer()
{
    m_promptState->stopCountdown(); // the countdown armed before is void

    std::chrono::seconds delay{0};
    switch (m_promptState->current().kind()) {
    case PromptKind::NoPrompt:
        return;
    case PromptKind::CallStarted:
        if (!UserDefaults::autoStartRecording().value() || m_promptState->current().app()->isBrowser())
            return;
        delay = autoStartDelay;
        break;
    case PromptKind::CallEnded:
        if (!autoAnswerPrompts())
            return;
        delay = callEndedAnswerDelay;
        break;
    case PromptKind::StillInMeeting:
        delay = stillInMeetingAnswerDelay;
        break;
    }
    // The answer is given only for the user and the session it was asked for.
    m_promptState->startCountdown(delay, [self = QPointer<AppModel>(this), context = waitContext()] {
        return self && self->stillHolds(context);
    });
}

void AppModel::autoAnswerFired(const Prompt &armed)
{
    qCInfo(lcCalls, "no answer, answering the prompt automatically");
    switch (armed.kind()) {
    case PromptKind::CallStarted:
        startRecordingFor(*armed.app());
        break;
    case PromptKind::CallEnded:
        stopRecording();
        break;
    case PromptKind::StillInMeeting:
        checkStillInMeeting();
        if (m_promptState->current() == armed)
            stopAfterUnansweredStillInMeeting();
        break;
    case PromptKind::NoPrompt:
        break;
    }
}

void AppModel::promptPickersChanged()
{
    // Only a call-started question has pickers whose change means "let me decide";
    // the still-in-meeting countdown is what stops a forgotten recording.
    if (m_promptState->current().kind() != PromptKind::CallStarted || !m_promptState->answersAt())
        return;
    m_promptState->stopCountdown();
}

// --- the call reaction ------------------------------------------------------

void AppModel::trackChange()
{
    if (m_inReaction || m_trackingPending)
        return;
    m_trackingPending = true;
    QTimer::singleShot(0, this, &AppModel::runTracking);
}

void AppModel::runTracking()
{
    m_trackingPending = false;
    m_inReaction = true;
    evaluate();
    checkStillInMeeting();
    m_inReaction = false;
}

void AppModel::evaluate()
{
    const QSet<CallApp> calls = m_detector->appsInCall();
    refreshDetectedCalls(); // a detection switch may have changed
    const auto recordedApp = m_recorder->callApp();
    const bool recorderIdle = m_recorder->state() == MeetingRecorder::State::idle;
    qCInfo(lcCalls, "in call: %s, recording: %s", qUtf8Printable(rawList(calls)),
           qUtf8Printable(recordedApp ? recordedApp->rawValue() : recorderIdle ? QStringLiteral("no") : QStringLiteral("all audio")));

    {
        QSet<CallApp> stillInCall = m_ignored;
        stillInCall.intersect(calls);
        const bool wasInReaction = m_inReaction;
        m_inReaction = true; // shrinking the set is no reason to run again
        setIgnored(stillInCall);
        m_inReaction = wasInReaction;
    }

    // Follow the signed-in user.
    const auto &phaseUser = m_auth->phase().user();
    const std::optional<QString> signedInId = phaseUser ? std::optional(phaseUser->id) : std::nullopt;
    if (signedInId != m_signedInUserId) {
        m_signedInUserId = signedInId;
        crashReporter().setUser(signedInId.value_or(QString()));
        if (signedInId)
            ignoringFailure(syncLanguageFromServer(m_api, L10n::shared()));
    }
    const auto active = m_auth->activeUser();
    const QString activeId = active ? active->id : QString();
    if (m_uploads->userId() != activeId)
        m_uploads->setUserId(activeId);
    m_calendar->setUser(active ? std::optional(active->id) : std::nullopt);

    // Access.
    if (!m_auth->approvedUser()) {
        if (!recorderIdle) {
            m_recorder->stop();
            if (m_auth->phaseKind() != AuthStore::PhaseKind::SignedIn) {
                const QString text = localized(u"You were signed out, so the recording was stopped. It's saved on this computer and uploads when you sign in again.");
                const auto existing = m_auth->notice();
                m_auth->setNotice(existing && !existing->isEmpty() ? *existing + QStringLiteral("\n\n") + text : text);
            }
        }
        setPrompt(Prompt::none());
        return;
    }
    if (!active && recorderIdle) {
        setPrompt(Prompt::none());
        return;
    }

    if (recorderIdle) {
        cancelEndCheck();
        m_keepRecordingConfirmed = false;
        const PromptKind shown = m_promptState->current().kind();
        if (shown == PromptKind::CallEnded || shown == PromptKind::StillInMeeting)
            setPrompt(Prompt::none());
        if (m_promptState->current().kind() == PromptKind::CallStarted) {
            const CallApp app = *m_promptState->current().app();
            if (!calls.contains(app) || !app.isEnabled())
                setPrompt(Prompt::none());
        }
        if (!m_promptState->current().isNone())
            return;
        for (CallApp app : detectedCalls()) {
            if (m_ignored.contains(app) || m_checking.contains(app))
                continue;
            m_calendar->setChoice(CalendarChoice::automatic());
            m_calendar->refresh();
            if (app.isBrowser())
                askAfterCheckingElsewhere(app);
            else
                setPrompt(Prompt::callStarted(app));
            return;
        }
        return;
    }

    // Recording or paused.
    if (!recordedApp)
        return; // a recording of all audio is never asked about
    const CallApp app = *recordedApp;
    if (m_detector->appsUsingMicrophone().contains(app)) {
        if (m_endCheck->pending())
            qCInfo(lcCalls, "end check cancelled: %s uses the microphone again", qUtf8Printable(app.rawValue()));
        cancelEndCheck();
        m_keepRecordingConfirmed = false;
        if (m_promptState->current() == Prompt::callEnded(app))
            setPrompt(Prompt::none());
    } else if (m_endCheck->pending() || m_promptState->current() == Prompt::callEnded(app)
               || m_keepRecordingConfirmed) {
        qCInfo(lcCalls, "end check not started: running %d, asked %d, kept %d", int(m_endCheck->pending()),
               int(m_promptState->current() == Prompt::callEnded(app)), int(m_keepRecordingConfirmed));
    } else {
        qCInfo(lcCalls, "end check started: %s released the microphone", qUtf8Printable(app.rawValue()));
        startEndCheck(app);
    }
    if (m_promptState->current().kind() == PromptKind::CallStarted)
        setPrompt(Prompt::none());
}

void AppModel::cancelEndCheck()
{
    m_endCheck->cancel();
}

void AppModel::startEndCheck(CallApp app)
{
    m_endCheck->start([self = QPointer<AppModel>(this), app, context = waitContext()] {
        if (self)
            self->endCheckEnded(app, context);
    });
}

void AppModel::endCheckEnded(CallApp app, const WaitContext &context)
{
    const bool active = m_recorder->state() != MeetingRecorder::State::idle;
    qCInfo(lcCalls, "end check fired: active %d, recording %s, using %s", int(active),
           qUtf8Printable(m_recorder->callApp() ? m_recorder->callApp()->rawValue() : QStringLiteral("-")),
           qUtf8Printable(rawList(m_detector->appsUsingMicrophone())));
    if (!stillHolds(context))
        return;
    if (active && m_recorder->callApp() == app && !m_detector->appsUsingMicrophone().contains(app)) {
        qCInfo(lcCalls, "asking to stop: %s call ended", qUtf8Printable(app.rawValue()));
        setPrompt(Prompt::callEnded(app));
    }
}

void AppModel::askAfterCheckingElsewhere(CallApp browser)
{
    QSet<CallApp> checking = m_checking;
    checking.insert(browser);
    setChecking(checking);
    checkElsewhereTask(QPointer<AppModel>(this), browser, waitContext());
}

QCoro::Task<> AppModel::checkElsewhereTask(QPointer<AppModel> self, CallApp browser, WaitContext context)
{
    const auto active = self->m_auth->activeUser();
    const std::optional<QString> rememberedId = active ? std::optional(active->id) : std::nullopt;
    const bool elsewhere = co_await self->isRecordingElsewhere();
    if (!self)
        co_return;
    QSet<CallApp> checking = self->m_checking;
    checking.remove(browser);
    self->setChecking(checking);

    const auto nowActive = self->m_auth->activeUser();
    const bool sameUser = nowActive && rememberedId && nowActive->id == *rememberedId && self->stillHolds(context);
    if (!sameUser) {
        // The answer was for another session; ask again for this one.
        self->trackChange();
        co_return;
    }
    if (!browser.isEnabled() || !self->m_detector->appsInCall().contains(browser)
        || self->m_recorder->state() != MeetingRecorder::State::idle || !self->m_promptState->current().isNone()
        || self->m_ignored.contains(browser))
        co_return;
    if (elsewhere) {
        qCInfo(lcCalls, "not asking: %s call, a Brevanto recording is running elsewhere",
               qUtf8Printable(browser.rawValue()));
        QSet<CallApp> ignored = self->m_ignored;
        ignored.insert(browser);
        self->setIgnored(ignored);
    } else {
        self->setPrompt(Prompt::callStarted(browser));
    }
}

QCoro::Task<bool> AppModel::isRecordingElsewhere()
{
    QPointer<AppModel> self(this);
    QList<RecordingMeeting> meetings;
    try {
        meetings = co_await m_api->meetingsBeingRecorded();
    } catch (...) {
        co_return false; // unknown: the question is asked
    }
    if (!self)
        co_return false;

    QSet<QString> local;
    for (const LocalRecording &recording : self->m_uploads->recordings()) {
        if (recording.meetingId && !recording.meetingId->isEmpty())
            local.insert(*recording.meetingId);
    }
    const QDateTime cutoff = self->m_clock->wallNow().addSecs(-elsewhereWindow.count());
    for (const RecordingMeeting &meeting : std::as_const(meetings)) {
        if (meeting.role == u"owner" && meeting.createdAt > cutoff && !local.contains(meeting.id))
            co_return true;
    }
    co_return false;
}

// --- recording actions ------------------------------------------------------

void AppModel::startRecording(const QString &app)
{
    if (app.isEmpty()) {
        startRecordingFor(std::nullopt);
        return;
    }
    const auto callApp = CallApp::fromRawValue(app);
    if (!callApp) {
        qCWarning(lcCalls, "start asked for an unknown call application: %s", qUtf8Printable(app));
        return;
    }
    startRecordingFor(*callApp);
}

QCoro::Task<> AppModel::startRecordingFor(std::optional<CallApp> app)
{
    setRecordError(std::nullopt);
    setAutoStopNotice({});
    setPrompt(Prompt::none());
    const auto event = m_calendar->event(m_clock->wallNow());
    setRecordingsStarting(m_recordingsStarting + 1);
    return startRecordingTask(QPointer<AppModel>(this), app, event);
}

QCoro::Task<> AppModel::startRecordingTask(QPointer<AppModel> self, std::optional<CallApp> app,
                                           std::optional<CalendarEvent> event)
{
    const QString language = self->recordingLanguage();
    MeetingRecorder *recorder = self->m_recorder;
    std::exception_ptr failure;
    try {
        co_await recorder->start(language, app, event);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        self->m_calendar->setChoice(CalendarChoice::automatic());
        self->m_permissions->refresh();
    } else if (!isCancellation(failure)) {
        if (isRefusedRecordStream(failure))
            self->m_permissions->noteMicrophoneRefused();
        self->setRecordError(recordErrorText(failure));
        crashReporter().capture(failure, [](CrashReporter::Scope &scope) {
            CrashReporter::setActionContext(scope, QStringLiteral("start recording"));
        });
    }
    self->setRecordingsStarting(self->m_recordingsStarting - 1);
}

void AppModel::stopRecording()
{
    cancelEndCheck();
    dismissStillInMeeting(QStringLiteral("stop"));
    setPrompt(Prompt::none());
    const auto app = m_recorder->callApp();
    if (app && m_detector->appsUsingMicrophone().contains(*app)) {
        QSet<CallApp> ignored = m_ignored;
        ignored.insert(*app);
        setIgnored(ignored);
    }
    m_recorder->stop();
}

void AppModel::togglePause()
{
    setRecordError(std::nullopt);
    if (m_recorder->state() != MeetingRecorder::State::paused) {
        m_recorder->pause();
        return;
    }
    QPointer<AppModel> self(this);
    [](QPointer<AppModel> self, MeetingRecorder *recorder) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await recorder->resume();
        } catch (...) {
            failure = std::current_exception();
        }
        if (self && failure && !isCancellation(failure))
            self->setRecordError(recordErrorText(failure));
    }(self, m_recorder);
}

void AppModel::keepRecording()
{
    if (m_promptState->current().kind() == PromptKind::CallEnded)
        m_keepRecordingConfirmed = true;
    dismissStillInMeeting(QStringLiteral("keep"));
    m_stillInMeeting.since = m_clock->monotonicNow();
    setPrompt(Prompt::none());
}

void AppModel::ignoreCall(const QString &app)
{
    if (const auto callApp = CallApp::fromRawValue(app))
        ignoreCall(*callApp);
    else
        qCWarning(lcCalls, "ignore asked for an unknown call application: %s", qUtf8Printable(app));
}

void AppModel::ignoreCall(CallApp app)
{
    QSet<CallApp> ignored = m_ignored;
    ignored.insert(app);
    setIgnored(ignored);
    setPrompt(Prompt::none());
}

void AppModel::showToast(const QString &english, const QString &symbol, bool isError)
{
    m_toast->show(localized(english), symbol, isError);
}

void AppModel::stopAfterUnansweredStillInMeeting()
{
    dismissStillInMeeting(QStringLiteral("no answer"));
    stopRecording();
    setAutoStopNotice([at = m_clock->wallNow().toLocalTime().time()] {
        const QString time = L10n::shared()->locale().toString(at, QLocale::ShortFormat);
        return localized(u"The recording stopped at %1 because nobody answered whether you were still in a meeting.").arg(time);
    });
    showToast(QStringLiteral("Recording stopped"), QStringLiteral("stop.circle"), false);
}

void AppModel::handleMaxDuration()
{
    dismissStillInMeeting(QStringLiteral("maximum duration"));
    stopRecording();
    setAutoStopNotice(&autoStopNoticeText);
    showToast(QStringLiteral("Recording stopped"), QStringLiteral("stop.circle"), false);
}

void AppModel::toggleRecordingFromShortcut()
{
    if (m_recordingsStarting > 0)
        return;
    if (m_auth->phaseKind() != AuthStore::PhaseKind::SignedIn) {
        showToast(QStringLiteral("Sign in to Brevanto from the tray icon to record."),
                  QStringLiteral("person.crop.circle.badge.exclamationmark"), true);
        return;
    }
    if (!m_auth->approvedUser()) {
        showToast(QStringLiteral("Brevanto is in closed beta"), QStringLiteral("person.crop.circle.badge.clock"), true);
        return;
    }
    if (m_recorder->state() != MeetingRecorder::State::idle) {
        stopRecording();
        showToast(QStringLiteral("Recording stopped"), QStringLiteral("stop.circle"), false);
        return;
    }
    if (!m_auth->activeUser()) {
        showToast(QStringLiteral("Terms and privacy"), QStringLiteral("doc.text"), true);
        return;
    }
    shortcutResultTask(QPointer<AppModel>(this), startRecordingFor(std::nullopt));
}

QCoro::Task<> AppModel::shortcutResultTask(QPointer<AppModel> self, QCoro::Task<> start)
{
    co_await start;
    if (!self)
        co_return;
    if (self->m_recorder->state() == MeetingRecorder::State::recording) {
        self->showToast(QStringLiteral("Recording started"), QStringLiteral("record.circle"), false);
        co_return;
    }
    const QString text = self->m_recordError ? *self->m_recordError : localized(u"The recording didn't start.");
    self->m_toast->show(text, QStringLiteral("exclamationmark.triangle"), true);
}

// --- the still-in-meeting check ---------------------------------------------

// The check has work only while a recording runs (a change of the recorder's state
// is checked by the reaction that follows it), so an idle app has no timer to wake it.
void AppModel::tickStillInMeetingWhileRecording()
{
    if (m_stillInMeetingTicking || !m_recorder || m_recorder->state() != MeetingRecorder::State::recording)
        return;
    m_stillInMeetingTicking = true;
    stillInMeetingLoop(QPointer<AppModel>(this), m_clock);
}

QCoro::Task<> AppModel::stillInMeetingLoop(QPointer<AppModel> self, Clock *clock)
{
    QPointer<Clock> clockAlive(clock);
    while (self && clockAlive && self->m_recorder->state() == MeetingRecorder::State::recording) {
        co_await clock->sleep(stillInMeetingInterval);
        if (self)
            self->checkStillInMeeting();
    }
    if (self)
        self->m_stillInMeetingTicking = false;
}

void AppModel::checkStillInMeeting()
{
    const auto state = m_recorder->state();
    if (state != MeetingRecorder::State::recording || !UserDefaults::stillInMeetingCheck().value()) {
        m_stillInMeeting.since.reset();
        dismissStillInMeeting(state == MeetingRecorder::State::paused      ? QStringLiteral("paused")
                              : state == MeetingRecorder::State::recording ? QStringLiteral("switched off")
                                                                           : QStringLiteral("not recording"));
        return;
    }
    const auto now = m_clock->monotonicNow();
    // The recorder keeps wall-clock times; the check measures on the monotonic clock.
    std::optional<std::chrono::milliseconds> lastSpeech;
    const QDateTime lastSpeechAt = m_recorder->lastSpeechAt();
    if (lastSpeechAt.isValid())
        lastSpeech = now - std::chrono::milliseconds(lastSpeechAt.msecsTo(m_clock->wallNow()));
    const auto reason = m_stillInMeeting.evaluate(lastSpeech, m_recorder->speechDetectionWorks(), now);

    if (!m_promptState->current().isNone()) {
        if (m_promptState->current().kind() != PromptKind::StillInMeeting)
            return;
        if (lastSpeech && m_stillInMeetingAskedAt && *lastSpeech > *m_stillInMeetingAskedAt) {
            qCInfo(lcCalls, "still-in-meeting question taken back: speech heard");
            dismissStillInMeeting(QStringLiteral("speech"));
        }
        return;
    }
    if (!reason)
        return;
    qCInfo(lcCalls, "asking whether still in a meeting: %s", qUtf8Printable(StillInMeetingCheck::rawValue(*reason)));
    m_stillInMeetingAskedAt = now;
    setPrompt(Prompt::stillInMeeting(*reason));
}

// --- start-up, activation, onboarding ---------------------------------------

void AppModel::trackSignIn()
{
    if (m_signInPending)
        return;
    m_signInPending = true;
    QTimer::singleShot(0, this, [this] {
        m_signInPending = false;
        onboardIfNeeded();
    });
}

QCoro::Task<> AppModel::soundServerWaitTask(QPointer<AppModel> self, Clock *clock)
{
    co_await clock->sleep(soundServerWait);
    if (!self || self->m_permissions->ready())
        co_return;
    self->m_soundServerWaitOver = true;
    self->trackSignIn();
}

void AppModel::onboardIfNeeded()
{
    const auto kind = m_auth->phaseKind();
    if (kind == AuthStore::PhaseKind::Loading)
        return;
    const bool signedOut = kind == AuthStore::PhaseKind::SignedOut;
    const bool first = !m_wasSignedOut.has_value();
    // At login the app may start before the sound server answers. The first
    // decision waits for its device list, so that the setup window opens on the
    // rows as they are; a server that stays silent holds it up no longer than
    // soundServerWait. No reading of the microphone ever reopens the window:
    // the server keeps no answer that could have been reset.
    if (first && !m_permissions->ready() && !m_soundServerWaitOver)
        return;
    if (!first && *m_wasSignedOut == signedOut)
        return;
    if (signedOut)
        m_setupWindow->show();
    else if (first && !m_permissions->onboarded())
        m_setupWindow->show();
    m_wasSignedOut = signedOut;
}

void AppModel::appDidBecomeActive()
{
    m_permissions->refresh();
    L10n::shared()->refreshAutomatic();
    if (m_auth->phaseKind() == AuthStore::PhaseKind::SignedIn) {
        ignoringFailure(syncLanguageFromServer(m_api, L10n::shared()));
        if (!m_auth->activeUser())
            ignoringFailure(m_auth->checkAccess());
    }
    m_uploads->kick();
}
