/*
 * Builds the app's services, wires them together and turns their signals, the answers to questions
 * and the shortcut into recording actions. Questions go through `replacePrompt`, which shows them
 * and arms the countdown; when that ends, `autoAnswerFired` takes the same start and stop paths as
 * a user's answer. A start runs as a coroutine that checks after its wait whether the model still
 * exists, and `m_recordingsStarting` marks the time it is pending. Construction order matters:
 * later objects get pointers to earlier ones, and the sign-in signals are connected before the
 * session is restored.
 */
#include "app/AppModel.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "BuildConfig.h"
#include "app/AppLog.h"
#include "platform/IgnoringFailure.h"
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

// The type of a stored exception can only be found by rethrowing it, so `error` must not be null.
// A recorder failure without an audio error, or with another status, answers false like any
// foreign exception.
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
    : QObject(parent), m_owned(std::move(deps.owned)), m_api(deps.api ? deps.api : APIClient::shared()),
      m_audio(deps.audio ? deps.audio : AudioSystem::shared()), m_clock(deps.clock ? deps.clock : Clock::system()),
      m_presence(deps.presence), m_sleepInhibitor(deps.sleepInhibitor)
{
    // Presence has no fallback, unlike the API, audio and clock. The sleep inhibitor may be null
    // and is checked before it is connected below.
    Q_ASSERT(m_presence);
    m_promptState = new PromptState(m_clock, this);
    connect(m_promptState, &PromptState::secondsLeftChanged, this, &AppModel::autoAnswerSecondsChanged);
    connect(m_promptState, &PromptState::countdownEnded, this, [this] {
        // A copy, so that `autoAnswerFired` can still compare against the question whose countdown
        // ended after the current one has been replaced.
        const Prompt armed = m_promptState->current();
        autoAnswerFired(armed);
    });
    connect(L10n::shared(), &L10n::codeChanged, this, [this] {
        // The notice is stored as a function that builds its text, so announcing it is enough to
        // have it read in the new language.
        if (m_autoStopNotice)
            Q_EMIT autoStopNoticeChanged();
    });
    SecureRandom *random = deps.random ? deps.random : SecureRandom::system();
    const QTimeZone zone = deps.timeZone.value_or(QTimeZone::systemTimeZone());

    m_auth = new AuthStore(m_api, m_clock, random, this);
    m_detector = new CallDetector(m_audio, m_clock, this);
    m_calendar = new CalendarStore(m_api, m_clock, random, zone, this);
    Permissions::Backend backend = deps.permissions;
    // The backend may be supplied in part; the real one is built only when a gap is left, and
    // fills just the gaps.
    if (!backend.hasInput || !backend.probeMicrophone || !backend.probeMeetingAudio || !backend.openSoundSettings) {
        const Permissions::Backend real = Permissions::Backend::forApp(m_audio);
        // These two go together: a supplied `hasInput` keeps its own `watchDevices`, even an empty
        // one, so changes of the real devices do not drive it.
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

    CallReaction::Inputs reactionInputs;
    reactionInputs.api = m_api;
    reactionInputs.clock = m_clock;
    reactionInputs.auth = m_auth;
    reactionInputs.uploads = m_uploads;
    reactionInputs.calendar = m_calendar;
    reactionInputs.detector = m_detector;
    reactionInputs.recorder = m_recorder;
    reactionInputs.prompt = m_promptState;
    // Questions are shown through `setPrompt` rather than on the prompt state directly, since that
    // is where the change is announced and the countdown armed.
    reactionInputs.show = [this](const Prompt &prompt) { setPrompt(prompt); };
    m_callReaction = new CallReaction(std::move(reactionInputs), this);

    StillInMeetingWatch::Inputs watchInputs;
    watchInputs.clock = m_clock;
    watchInputs.presence = m_presence;
    watchInputs.recorder = m_recorder;
    watchInputs.prompt = m_promptState;
    watchInputs.show = [this](const Prompt &prompt) { setPrompt(prompt); };
    // Unlike `show`, this carries an answer along, so the log can say why the question was taken
    // back.
    watchInputs.withdraw = [this](const QString &answer) { replacePrompt(Prompt::none(), answer); };
    m_stillInMeetingWatch = new StillInMeetingWatch(std::move(watchInputs), this);

    // A reaction begins by showing the calls as they are (a detection switch
    // may have changed); each queued reaction is followed, within its turn, by
    // the still-in-meeting check.
    connect(m_callReaction, &CallReaction::evaluating, this, &AppModel::refreshDetectedCalls);
    connect(m_callReaction, &CallReaction::tracked, m_stillInMeetingWatch, &StillInMeetingWatch::check);
    connect(m_detector, &CallDetector::appsInCallChanged, this, &AppModel::refreshDetectedCalls);
    // The question's pickers: another recording language or event, wherever it
    // was picked, makes a call-started question wait for the user.
    connect(this, &AppModel::recordingLanguageChanged, this, &AppModel::promptPickersChanged);
    connect(m_calendar, &CalendarStore::choiceChanged, this, &AppModel::promptPickersChanged);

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

    // Without a GUI application the cast gives null, and the model runs without the refresh on
    // activation.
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
    // Left to the parent, the recorder would be deleted only after this class's members, `m_owned`
    // among them, are destroyed.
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
    // Setting the same code stays silent; the signal would stop the countdown of a call-started
    // question although nothing was picked.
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
    // Runs even for an unchanged value. A call-ended question on screen gets its countdown when
    // the setting is on and loses it when off; the countdown of another kind begins again with its
    // full delay.
    scheduleAutoAnswer();
}

QList<CallApp> AppModel::detectedCalls() const
{
    return m_callReaction->detectedCalls();
}

void AppModel::refreshDetectedCalls()
{
    const QList<CallApp> now = detectedCalls();
    // Both the reaction and the detector trigger this, often with the same calls, so the
    // remembered list filters the repeats.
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
    const QString raw =
        fromEnvironment.isEmpty() ? QString::fromUtf8(BuildConfig::webBaseUrl) : QString::fromUtf8(fromEnvironment);
    const QUrl url(raw.trimmed(), QUrl::StrictMode);
    // A bare host name parses as a path with neither scheme nor host and is refused here. The
    // fallback is then the API address, even when the refused value came from the environment and
    // the build has a web address of its own.
    if (!raw.trimmed().isEmpty() && url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
        return url;
    return AppConfig::apiBaseURL();
}

std::optional<UpdateHold> AppModel::updateHold() const
{
    // The order decides which reason is reported when several apply: a recording, then a question,
    // then a call. The start count is asked too because the recorder may still be idle while a
    // start is pending.
    if (m_recorder->state() != MeetingRecorder::State::idle || m_recordingsStarting > 0)
        return UpdateHold::Recording;
    if (!m_promptState->current().isNone())
        return UpdateHold::Prompt;
    // A call holds an update as soon as an enabled application uses the microphone, whether or not
    // a question was shown for it; disabled applications do not count.
    for (CallApp app : m_detector->appsUsingMicrophone()) {
        if (app.isEnabled())
            return UpdateHold::Call;
    }
    return std::nullopt;
}

QString AppModel::updateHoldName() const
{
    return ::updateHoldName(updateHold());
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
    // Functions cannot be compared, so any new text is announced, and only clearing an empty
    // notice stays quiet.
    if (!text && !m_autoStopNotice)
        return;
    m_autoStopNotice = std::move(text);
    Q_EMIT autoStopNoticeChanged();
}

void AppModel::setRecordingsStarting(int count)
{
    if (m_recordingsStarting == count)
        return;
    m_recordingsStarting = count;
    Q_EMIT recordingsStartingChanged();
}

WaitContext AppModel::waitContext() const
{
    return WaitContext::now(*m_auth, *m_api);
}

bool AppModel::stillHolds(const WaitContext &context) const
{
    return context.stillHolds(*m_auth, *m_api);
}

// --- the prompt and its countdown -------------------------------------------

AppModel::Prompt AppModel::prompt() const
{
    return m_promptState->current();
}

void AppModel::setPrompt(const Prompt &prompt)
{
    replacePrompt(prompt, std::nullopt);
}

void AppModel::replacePrompt(const Prompt &prompt, const std::optional<QString> &stillInMeetingAnswer)
{
    const Prompt old = m_promptState->current();
    // When `show` reports no change, nothing is logged and a running countdown goes on instead of
    // starting over.
    if (!m_promptState->show(prompt))
        return;
    Q_EMIT promptChanged();
    // Logged after the switch, because `logStillInMeetingAnswer` looks at the new prompt to tell
    // the end of a call from a cancelled question.
    if (old.kind() == PromptKind::StillInMeeting && old.reason())
        logStillInMeetingAnswer(*old.reason(), stillInMeetingAnswer);
    scheduleAutoAnswer();
}

void AppModel::logStillInMeetingAnswer(StillInMeetingCheck::Reason reason, const std::optional<QString> &answer)
{
    // A question the watch did not take back was replaced by another one.
    const QString reported = answer                                                     ? *answer
                             : m_promptState->current().kind() == PromptKind::CallEnded ? QStringLiteral("call ended")
                                                                                        : QStringLiteral("cancelled");
    // The minutes are cut, not rounded: 754 elapsed seconds are logged as 12.
    crashReporter().info(QStringLiteral("still in a meeting question"),
                         {{QStringLiteral("reason"), StillInMeetingCheck::rawValue(reason)},
                          {QStringLiteral("answer"), reported},
                          {QStringLiteral("minutes"), qint64(m_recorder->elapsed() / 60.0)}});
}

void AppModel::scheduleAutoAnswer()
{
    m_promptState->stopCountdown(); // the countdown armed before is void

    std::chrono::seconds delay{0};
    switch (m_promptState->current().kind()) {
    case PromptKind::NoPrompt:
        return;
    case PromptKind::CallStarted:
        // A call in a browser waits for the user even when automatic starting is on. The
        // application is read unchecked, so a call-started prompt must carry one.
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
        // Neither setting is asked here, so this question is armed whenever it is shown.
        delay = StillInMeetingWatch::answerDelay;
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
        // The returned task may be dropped: a QCoro task starts at once and runs on without being
        // awaited, and `startRecordingTask` deals with the failure of the start itself.
        startRecordingFor(*armed.app());
        break;
    case PromptKind::CallEnded:
        stopRecording();
        break;
    case PromptKind::StillInMeeting:
        // The situation is looked at once more before the recording is ended. If the check takes
        // the question back or another one replaces it, the comparison fails and the recording
        // goes on.
        m_stillInMeetingWatch->check();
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

void AppModel::evaluate()
{
    m_callReaction->evaluate();
}

// --- recording actions ------------------------------------------------------

void AppModel::startRecording(const QString &app)
{
    // An empty name asks for a recording without a call application. An unknown name starts
    // nothing, rather than a recording that has lost its application.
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
    // Looked up before the start is awaited, so a slow start cannot move the recording to the
    // event that follows.
    const auto event = m_calendar->event(m_clock->wallNow());
    // Lowered again at the end of `startRecordingTask`, after success, failure and cancellation
    // alike. It is a count because starts can overlap.
    setRecordingsStarting(m_recordingsStarting + 1);
    return startRecordingTask(QPointer<AppModel>(this), app, event);
}

QCoro::Task<> AppModel::startRecordingTask(QPointer<AppModel> self, std::optional<CallApp> app,
                                           std::optional<CalendarEvent> event)
{
    // `self` needs no check up to the wait, since the task begins within the call of
    // `startRecordingFor`. Everything the start needs is read here, before the model can go away.
    const QString language = self->recordingLanguage();
    MeetingRecorder *recorder = self->m_recorder;
    std::exception_ptr failure;
    try {
        co_await recorder->start(language, app, event);
    } catch (...) {
        // Only kept here and handled below, so that the check of `self` comes before any use of
        // the model.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // A picked event, or "No event", counts for one recording. After a failed start the choice
        // stays for the next try.
        self->m_calendar->setChoice(CalendarChoice::automatic());
        self->m_permissions->refresh();
    } else if (!isCancellation(failure)) {
        // A cancelled start does not get here and leaves neither a message nor a report. A refused
        // stream is passed on to the permissions as well as shown.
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
    m_callReaction->cancelEndCheck();
    // Stands before the prompt is cleared: the other way round, an open question would be logged
    // as "cancelled" instead of "stop".
    m_stillInMeetingWatch->withdraw(QStringLiteral("stop"));
    setPrompt(Prompt::none());
    const auto app = m_recorder->callApp();
    // An application that still uses the microphone is in a call that goes on, so it is marked as
    // ignored, the same way as when the user ignores a call.
    if (app && m_detector->appsUsingMicrophone().contains(*app))
        m_callReaction->ignore(*app);
    m_recorder->stop();
}

void AppModel::togglePause()
{
    setRecordError(std::nullopt);
    // Every state but paused goes to `pause`. Resuming is awaited instead, because it can fail and
    // the failure has to be shown.
    if (m_recorder->state() != MeetingRecorder::State::paused) {
        m_recorder->pause();
        return;
    }
    QPointer<AppModel> self(this);
    // The lambda takes parameters and captures nothing: parameters are copied into the coroutine's
    // frame, while captures would vanish with the temporary lambda as soon as the call returns at
    // its first wait.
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
    // Both are told, so the answer holds whichever of them asked the question.
    m_callReaction->keepRecording();
    m_stillInMeetingWatch->keepRecording();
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
    m_callReaction->ignore(app);
    setPrompt(Prompt::none());
}

void AppModel::showToast(const QString &english, const QString &symbol, bool isError)
{
    m_toast->show(localized(english), symbol, isError);
}

void AppModel::stopAfterUnansweredStillInMeeting()
{
    // Has to come before `stopRecording`, whose own withdrawal would give "stop" as the answer.
    m_stillInMeetingWatch->withdraw(QStringLiteral("no answer"));
    stopRecording();
    // The time is fixed at the stop, but its format and the sentence are worked out when the text
    // is built, so both follow a later language change.
    setAutoStopNotice([at = m_clock->wallNow().toLocalTime().time()] {
        const QString time = L10n::shared()->locale().toString(at, QLocale::ShortFormat);
        return localized(u"The recording stopped at %1 because nobody answered whether you were still in a meeting.")
            .arg(time);
    });
    showToast(QStringLiteral("Recording stopped"), QStringLiteral("stop.circle"), false);
}

void AppModel::handleMaxDuration()
{
    m_stillInMeetingWatch->withdraw(QStringLiteral("maximum duration"));
    stopRecording();
    setAutoStopNotice(&autoStopNoticeText);
    showToast(QStringLiteral("Recording stopped"), QStringLiteral("stop.circle"), false);
}

void AppModel::toggleRecordingFromShortcut()
{
    // A press while a start is pending is dropped; with the recorder still idle it would begin a
    // second start.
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
    // Asked after the approval but before `activeUser`, so an approved user who is not active can
    // still stop a running recording, just not start one.
    if (m_recorder->state() != MeetingRecorder::State::idle) {
        stopRecording();
        showToast(QStringLiteral("Recording stopped"), QStringLiteral("stop.circle"), false);
        return;
    }
    if (!m_auth->activeUser()) {
        showToast(QStringLiteral("Terms and privacy"), QStringLiteral("doc.text"), true);
        return;
    }
    // The start is already under way when it is passed on; the second task only waits for its end
    // and reports it.
    shortcutResultTask(QPointer<AppModel>(this), startRecordingFor(std::nullopt));
}

QCoro::Task<> AppModel::shortcutResultTask(QPointer<AppModel> self, QCoro::Task<> start)
{
    co_await start;
    if (!self)
        co_return;
    // The start reports no exception to its caller, so the outcome is read from the recorder and
    // `m_recordError`. A cancelled start sets no error and gets the general sentence.
    if (self->m_recorder->state() == MeetingRecorder::State::recording) {
        self->showToast(QStringLiteral("Recording started"), QStringLiteral("record.circle"), false);
        co_return;
    }
    const QString text = self->m_recordError ? *self->m_recordError : localized(u"The recording didn't start.");
    // The text is already in the interface language, so it goes to the toast directly; `showToast`
    // would translate it again.
    self->m_toast->show(text, QStringLiteral("exclamationmark.triangle"), true);
}

// --- start-up, activation, onboarding ---------------------------------------

void AppModel::trackSignIn()
{
    // Several changes of phase and readiness within one turn of the event loop lead to a single
    // check.
    if (m_signInPending)
        return;
    m_signInPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the check, so that a change the check itself causes can queue another.
        m_signInPending = false;
        onboardIfNeeded();
    });
}

QCoro::Task<> AppModel::soundServerWaitTask(QPointer<AppModel> self, Clock *clock)
{
    co_await clock->sleep(soundServerWait);
    // If the server answered during the wait, `readyChanged` has already queued the check.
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
    // The optional is empty until the first decision is made, which tells start-up from a later
    // change.
    const bool first = !m_wasSignedOut.has_value();
    // At login the app may start before the sound server answers. The first
    // decision waits for its device list, so that the setup window opens on the
    // rows as they are; a server that stays silent holds it up no longer than
    // soundServerWait. No reading of the microphone ever reopens the window:
    // the server keeps no answer that could have been reset.
    if (first && !m_permissions->ready() && !m_soundServerWaitOver)
        return;
    // After the first decision only a switch between signed in and signed out counts, so readiness
    // changes end here.
    if (!first && *m_wasSignedOut == signedOut)
        return;
    // Signed out opens the window at start-up and again after a later sign-out. Signed in opens it
    // only at start-up, and only before onboarding is done; signing in later does not.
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
        // The user did not ask for these calls, so their failures are not shown.
        ignoringFailure(syncLanguageFromServer(m_api, L10n::shared()));
        // Access is asked for again only while there is no active user, so that a change made on
        // the server is noticed on return to the app.
        if (!m_auth->activeUser())
            ignoringFailure(m_auth->checkAccess());
    }
    m_uploads->kick();
}
