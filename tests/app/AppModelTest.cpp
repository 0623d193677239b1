// The coordinator's own state: its settings and the rules other parts ask it for.
#include <QSignalSpy>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "AppFixture.h"
#include "platform/PulseAudioSystem.h"
#include "service/AppConfig.h"

using Kind = AppModel::PromptKind;

// Runs the coordinator through launch() and checks the state it keeps or derives: stored settings,
// the countdown of a question, the reason updates wait, when the setup window opens and what the
// permissions report. The coordinator's clock moves through advance(), while awaitTask() and
// eventually() wait for work such as requests to finish. The last two tests replace the scripted
// sound system with a PulseAudioSystem whose socket or microphone is missing at launch. Stored
// settings outlive a launch and SetUp() clears a fixed list of keys, so tests write the ones they
// depend on before launching.
TEST_F(AppTest, RecordingLanguageIsTheStoredChoiceOrAuto)
{
    launch();
    QSignalSpy changed(model.get(), &AppModel::recordingLanguageChanged);
    // SetUp() removed the key, so this is the fallback for an absent value.
    EXPECT_EQ(model->recordingLanguage(), QStringLiteral("auto"));

    model->setRecordingLanguage(QStringLiteral("nl"));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("recordingLanguage")), QStringLiteral("nl"));

    // Writing the value in force announces nothing.
    model->setRecordingLanguage(QStringLiteral("nl"));
    EXPECT_EQ(changed.size(), 1);

    // "auto" is stored like any other choice, not as an absent value.
    model->setRecordingLanguage(QStringLiteral("auto"));
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("recordingLanguage")), QStringLiteral("auto"));
}

TEST_F(AppTest, EachQuestionCountsDownOnlyWhereItShould)
{
    using Prompt = AppModel::Prompt;
    // One question with the two settings that can matter to it. The field seconds is what
    // autoAnswerSeconds() reads right after the question is set; -1 means it waits for the user.
    struct Case
    {
        const char *what;
        Prompt prompt;
        bool autoStart;
        bool autoAnswer;
        int seconds;
    };
    // The automatic start gives a call's beginning its 10 s, and automatic answers alone do not
    // (first row). Automatic answers give a call's end its 15 s. The still-in-meeting question
    // runs its 60 s with both switched off.
    const QList<Case> cases = {
        {"a call, by default", Prompt::callStarted(CallApp::zoom), false, true, -1},
        {"a call, recorded by itself", Prompt::callStarted(CallApp::teams), true, true, 10},
        {"a browser call never", Prompt::callStarted(CallApp::firefox), true, true, -1},
        {"a call's end", Prompt::callEnded(CallApp::zoom), false, true, 15},
        {"a call's end, answered by the user only", Prompt::callEnded(CallApp::zoom), false, false, -1},
        {"still in a meeting, always", Prompt::stillInMeeting(StillInMeetingCheck::Reason::away), false, false, 60},
    };
    // The questions are set by hand, so neither a session nor a detected call is needed.
    launch(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UserDefaults::setValue(QStringLiteral("autoStartRecording"), c.autoStart);
        model->setAutoAnswerPrompts(c.autoAnswer);
        // Cleared first, because setting a question equal to the one showing changes nothing and
        // would keep the countdown of the case before.
        model->setPrompt(Prompt::none());
        model->setPrompt(c.prompt);
        EXPECT_EQ(model->autoAnswerSeconds(), c.seconds);
        // The deadline and the number of seconds must agree: a question that waits for the user
        // has no deadline at all.
        EXPECT_EQ(model->promptState()->answersAt().has_value(), c.seconds > 0);
    }

    // The same question again changes nothing: the countdown goes on.
    model->setPrompt(Prompt::callEnded(CallApp::zoom));
    // The last case left automatic answers off, so the question set above is waiting. Switching
    // them on starts its 15 s, of which 12 are left after 3 s.
    model->setAutoAnswerPrompts(true);
    advance(3s);
    EXPECT_EQ(model->autoAnswerSeconds(), 12);
    QSignalSpy promptChanges(model.get(), &AppModel::promptChanged);
    model->setPrompt(Prompt::callEnded(CallApp::zoom));
    EXPECT_EQ(promptChanges.size(), 0);
    EXPECT_EQ(model->autoAnswerSeconds(), 12);

    // Switched off while shown, the question waits; switched on, it counts anew.
    model->setAutoAnswerPrompts(false);
    EXPECT_EQ(model->autoAnswerSeconds(), -1);
    model->setAutoAnswerPrompts(true);
    EXPECT_EQ(model->autoAnswerSeconds(), 15);

    // Another language or event, wherever picked, makes a call-started question wait for the user.
    UserDefaults::setValue(QStringLiteral("autoStartRecording"), true);
    const QList<std::pair<const char *, std::function<void()>>> pickers = {
        {"the language", [&] { model->setRecordingLanguage(QStringLiteral("de")); }},
        {"the event", [&] { model->calendar()->setChoice(CalendarChoice::none()); }},
    };
    for (const auto &[what, pick] : pickers) {
        SCOPED_TRACE(what);
        // The second picker would otherwise find the first one's question still showing, already
        // without a countdown, and the check for 10 s would fail.
        model->setPrompt(Prompt::none());
        model->setPrompt(Prompt::callStarted(CallApp::zoom));
        ASSERT_EQ(model->autoAnswerSeconds(), 10);
        pick();
        EXPECT_EQ(model->autoAnswerSeconds(), -1);
        // Longer than the 10 s the countdown had: a deadline that was merely hidden from the
        // display would run out here and take the question away.
        advance(15s);
        EXPECT_EQ(model->prompt(), Prompt::callStarted(CallApp::zoom));
        EXPECT_EQ(model->recordingsStarting(), 0);
    }
}

// Three still-in-meeting questions end in three ways: a call's end takes the place of the first,
// none() withdraws the second, and keepRecording() answers the third. The log is read back in that
// order.
TEST_F(AppTest, AStillInMeetingQuestionLeftWithoutAnAnswerIsReportedByWhatReplacedIt)
{
    using Prompt = AppModel::Prompt;
    launch(false);
    model->setPrompt(Prompt::stillInMeeting(StillInMeetingCheck::Reason::noSpeech));
    model->setPrompt(Prompt::callEnded(CallApp::teams));
    model->setPrompt(Prompt::stillInMeeting(StillInMeetingCheck::Reason::away));
    model->setPrompt(Prompt::none());
    model->setPrompt(Prompt::stillInMeeting(StillInMeetingCheck::Reason::away));
    model->keepRecording();
    QStringList reported;
    for (const auto &log : reporter.logs()) {
        // The reporter may hold other messages too, so only those of this question are collected.
        if (log.message == u"still in a meeting question") {
            reported.append(log.attributes.value("answer").toString());
            // The test never advances the manual clock, so no minutes have built up.
            EXPECT_EQ(log.attributes.value("minutes").toLongLong(), 0);
            EXPECT_EQ(log.attributes.value("service").toString(), "macos");
        }
    }
    EXPECT_EQ(reported, (QStringList{"call ended", "cancelled", "keep"}));
    EXPECT_FALSE(model->callReaction()->keepRecordingConfirmed())
        << "keeping on this question is no answer to a call's end";
}

// Takes one Zoom call through the holds in turn: on the microphone, offered, recorded, paused,
// stopped. Zoom stays on the microphone throughout, so the names also show the precedence: a
// question or a recording is named before the call behind it.
TEST_F(AppTest, UpdatesWaitForARecordingAQuestionOrAWatchedCall)
{
    using Prompt = AppModel::Prompt;
    launch();
    EXPECT_EQ(model->updateHold(), std::nullopt);
    EXPECT_EQ(model->updateHoldName(), "");

    takeMicrophone(CallApp::chrome); // detection of browsers is off by default
    advance(2s);
    EXPECT_EQ(model->updateHold(), std::nullopt);
    takeMicrophone(CallApp::zoom);
    advance(2s);
    EXPECT_EQ(model->updateHold(), UpdateHold::Call) << "on the microphone, not yet counted as a call";
    EXPECT_EQ(model->updateHoldName(), "call");
    // Six seconds on the microphone in all, after which the call counts and is offered.
    advance(4s);
    ASSERT_EQ(model->prompt(), Prompt::callStarted(CallApp::zoom));
    EXPECT_EQ(model->updateHoldName(), "prompt");
    // Starting the recording also settles the question, so the hold passes from the prompt to the
    // recording.
    ASSERT_TRUE(awaitTask(model->startRecordingFor(CallApp::zoom)).ok());
    EXPECT_EQ(model->updateHoldName(), "recording");
    model->togglePause();
    // A paused recording is still open, so it holds updates as before.
    EXPECT_EQ(model->updateHoldName(), "recording");
    model->stopRecording();
    // Zoom has not let the microphone go, so the end of the recording falls back to the hold of a
    // watched call instead of releasing updates.
    EXPECT_EQ(model->updateHoldName(), "call");
}

// Each case is a launch of its own. Signed out, the window opens once whether or not the user was
// onboarded; signed in, it opens only for a user not yet onboarded, and a missing microphone makes
// no difference.
TEST_F(AppTest, TheSetupWindowOpensWhereOnboardingIsDue)
{
    struct Case
    {
        const char *what;
        bool signedIn;
        bool onboarded;
        bool hasInput;
        int shown;
        // Whether the systemAudioAsked key written before the launch is still there afterwards. It
        // is expected in every case: a launch must not forget that the user was asked, even when
        // no microphone is found.
        bool systemAudioAskedKept;
    };
    const QList<Case> cases = {
        {"first launch, signed out", false, false, true, 1, true},
        {"signed in, onboarded", true, true, true, 0, true},
        {"signed in, not onboarded", true, false, true, 1, true},
        {"onboarded, no microphone, signed in", true, true, false, 0, true},
        {"onboarded, no microphone, signed out", false, true, false, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Written before launch(), which builds the coordinator and returns once the sign-in state
        // has settled, so the window's decision is made by the time it is counted.
        UserDefaults::setValue(QStringLiteral("permissionsOnboarded"), c.onboarded);
        UserDefaults::setValue(QStringLiteral("systemAudioAsked"), true);
        permissionSystem.hasInput = c.hasInput;
        launch(c.signedIn);
        EXPECT_EQ(model->setupWindow()->timesShown(), c.shown);
        EXPECT_EQ(model->setupWindow()->isOpen(), c.shown > 0);
        EXPECT_EQ(UserDefaults::contains(QStringLiteral("systemAudioAsked")), c.systemAudioAskedKept);
    }

    // Later: signing out opens it, signing in again and a change of access do not.
    UserDefaults::setValue(QStringLiteral("permissionsOnboarded"), true);
    permissionSystem.hasInput = true;
    launch();
    ASSERT_EQ(model->setupWindow()->timesShown(), 0);
    ASSERT_TRUE(awaitTask(model->auth()->signOut()).ok());
    settle();
    EXPECT_EQ(model->setupWindow()->timesShown(), 1);
    // Closed by hand so that the isOpen() check further down can tell whether signing in or the
    // changed terms opened it again.
    model->setupWindow()->close();
    ASSERT_TRUE(awaitTask(model->auth()->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
    settle();
    // Changes only what the service would answer; the coordinator learns of it through
    // checkAccess().
    standin.user("u1")->termsAccepted = false;
    ASSERT_TRUE(awaitTask(model->auth()->checkAccess()).ok());
    settle();
    EXPECT_EQ(model->setupWindow()->timesShown(), 1);
    EXPECT_FALSE(model->setupWindow()->isOpen());

    // Becoming active while the terms are not accepted checks the access again,
    // and always kicks the uploads.
    standin.user("u1")->termsAccepted = true;
    // The sign-in and the access check above may have requested /v1/auth/me too. With the log
    // emptied, the single request counted below belongs to the activation.
    standin.clearLog();
    model->appDidBecomeActive();
    ASSERT_TRUE(eventually([&] { return model->auth()->activeUser().has_value(); }));
    EXPECT_EQ(standin.count("GET", "/v1/auth/me"), 1);
    // This request is the trace the kicked upload queue leaves at the service. It may come later
    // than the access check and more than once, hence the wait and the lower bound.
    EXPECT_TRUE(eventually([&] { return standin.count("GET", "/v1/settings") >= 1; }));
}

// Signed out, a kick sends no request, so the service's log cannot show it. The test reads the
// queue's isRunningChanged signal instead.
TEST_F(AppTest, ActivationAndWakingKickTheUploadsEvenWhenSignedOut)
{
    launch(false);
    QSignalSpy running(model->uploads(), &UploadQueue::isRunningChanged);
    model->appDidBecomeActive();
    settle();
    EXPECT_EQ(standin.count("GET", "/v1/auth/me"), 0);
    EXPECT_EQ(standin.count("GET", "/v1/settings"), 0);
    // Kept as a baseline: waking must add signals of its own, and how many a single kick emits is
    // left open.
    const int afterActivation = running.size();
    EXPECT_GE(afterActivation, 1);
    inhibitor.wake();
    settle();
    EXPECT_GT(running.size(), afterActivation);
}

// The variable is read when webAppURL() is called, not at launch: it changes here under a running
// coordinator. A value that is no usable address counts as unset, so "not an address" gives the
// service's base URL.
TEST_F(AppTest, TheWebAppIsTheConfiguredAddressElseTheService)
{
    launch(false);
    qputenv("BREVANTO_WEB_BASE_URL", "https://app.example.com/");
    EXPECT_EQ(model->webAppURL(), QUrl("https://app.example.com/"));
    qputenv("BREVANTO_WEB_BASE_URL", "not an address");
    EXPECT_EQ(model->webAppURL(), AppConfig::apiBaseURL());
    // The environment belongs to the whole process, so a value left in it would reach the tests
    // that follow.
    qunsetenv("BREVANTO_WEB_BASE_URL");
}

// Follows both permissions through scripted probes, counting the probes and the openings of the
// sound settings. The microphone can be denied and recover; meeting audio, once granted, is not
// probed again.
TEST_F(AppTest, PermissionsFollowTheSoundServerAndSendTheUserToTheSettingsWhereAskingCannotHelp)
{
    launch(false);
    Permissions *permissions = model->permissions();
    // The scripted system lists a microphone, which is enough for granted before any request is
    // made.
    EXPECT_EQ(permissions->microphone(), Permissions::Status::granted);
    EXPECT_EQ(permissions->systemAudio(), Permissions::Status::notAsked);

    // A refresh that reads the same values tells nobody.
    QSignalSpy microphoneChanges(permissions, &Permissions::microphoneChanged);
    permissions->refresh();
    EXPECT_EQ(microphoneChanges.size(), 0);

    // The sound server refuses our record stream: denied until a stream opens again.
    permissionSystem.microphoneAnswer = Permissions::Probe::refused;
    ASSERT_TRUE(awaitTask(permissions->requestMicrophoneTask()).ok());
    EXPECT_EQ(permissions->microphone(), Permissions::Status::denied);
    // The scripted system still lists a microphone here. The refused stream outweighs that, or
    // every refresh would turn the denial back into granted.
    permissions->refresh();
    EXPECT_EQ(permissions->microphone(), Permissions::Status::denied);
    // Two refused requests have been made by now, and the settings opened once between them.
    ASSERT_TRUE(awaitTask(permissions->requestMicrophoneTask()).ok());
    EXPECT_EQ(permissionSystem.settingsOpened, 1) << "asking again cannot help: the settings open";
    permissionSystem.microphoneAnswer = Permissions::Probe::opened;
    // A request probes again even while the status is denied, and a stream that opens clears the
    // denial.
    ASSERT_TRUE(awaitTask(permissions->requestMicrophoneTask()).ok());
    EXPECT_EQ(permissions->microphone(), Permissions::Status::granted);

    // Meeting audio: a probe that fails leaves it unasked; one that opens grants it once.
    permissionSystem.monitorOpens = false;
    ASSERT_TRUE(awaitTask(permissions->requestSystemAudioTask()).ok());
    EXPECT_EQ(permissions->systemAudio(), Permissions::Status::notAsked);
    // The flag has to drop after a failed probe as well, or the request would look as if it were
    // still under way.
    EXPECT_FALSE(permissions->requestingSystemAudio());
    permissionSystem.monitorOpens = true;
    ASSERT_TRUE(awaitTask(permissions->requestSystemAudioTask()).ok());
    EXPECT_EQ(permissions->systemAudio(), Permissions::Status::granted);
    EXPECT_EQ(permissionSystem.monitorProbes, 2);
    ASSERT_TRUE(awaitTask(permissions->requestSystemAudioTask()).ok());
    // Still the failed probe plus the one that opened: a request for something already granted
    // runs no new probe.
    EXPECT_EQ(permissionSystem.monitorProbes, 2);
    // One more than after the microphone's refusals, so one of the requests made since then opened
    // the settings too.
    EXPECT_EQ(permissionSystem.settingsOpened, 2);

    QSignalSpy onboarded(permissions, &Permissions::onboardedChanged);
    permissions->setOnboarded(true);
    // The same value again: unlike refresh() above, this setter does not filter out a write that
    // changes nothing.
    permissions->setOnboarded(true);
    EXPECT_EQ(onboarded.size(), 2) << "every write notifies";
}

namespace {

// Runs pactl to its end and returns true only if it finished within 10 s, did not crash and exited
// with 0. A pactl that cannot be started gives false too, since waitForFinished() fails then.
bool pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The sound server as at login: its socket is not there yet when the app
// starts (the app's clients look for it at a link that appears on answer()).
class LateSoundServer
{
public:
    // Points PULSE_SERVER at a path in a fresh temporary directory where nothing exists yet. This
    // must happen before the PulseAudioSystem is built, so tests declare this object first.
    LateSoundServer()
    {
        m_link = m_dir.filePath(QStringLiteral("native"));
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_link));
    }
    ~LateSoundServer() { qunsetenv("PULSE_SERVER"); }
    // Links the daemon's real socket to the path the clients were given, which to them looks like
    // the server coming up. Returns false if the real socket is missing or the link exists
    // already, so it works once per object.
    bool answer()
    {
        const QString real = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native");
        return QFile::exists(real) && QFile::link(real, m_link);
    }

private:
    QTemporaryDir m_dir;
    QString m_link;
};

// The private daemon's microphone unplugged until the end of the scope.
class UnpluggedMicrophone
{
public:
    // Unloads by name, which removes every loaded module-remap-source, not one chosen instance. If
    // pactl fails, ok stays false and plugIn() has nothing to restore.
    UnpluggedMicrophone() { ok = pactl({QStringLiteral("unload-module"), QStringLiteral("module-remap-source")}); }
    // Puts the microphone back even when a failed assertion leaves the scope early; later tests
    // record from it.
    ~UnpluggedMicrophone() { plugIn(); }
    bool plugIn()
    {
        if (!ok)
            return true;
        // Cleared before loading, so that the destructor does not load a second copy after an
        // explicit plugIn(). A load that fails is therefore not tried again either.
        ok = false;
        return pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                      QStringLiteral("master=micfeed.monitor"), QStringLiteral("source_name=mic"),
                      QStringLiteral("source_properties=device.description=Microphone"), QStringLiteral("channels=1")})
               && QTest::qWaitFor(
                   [] {
                       // Tried repeatedly for up to 5 s, since the new source may not be there yet
                       // when pactl first names it.
                       return pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
                   },
                   5000);
    }
    // True while this object has taken the microphone away and still has to put it back.
    bool ok = false;
};

}

// What the coordinator reads of the real sound server: it may answer only
// after the session is restored, or list no microphone at all. Neither is a
// reason to walk an onboarded user through the setup again.
TEST_F(AppTest, AnOnboardedUserIsNotAskedAgainWhateverTheSoundServerListsAtLaunch)
{
    UserDefaults::setValue(QStringLiteral("permissionsOnboarded"), true);
    UserDefaults::setValue(QStringLiteral("systemAudioAsked"), true);
    // The backend built in launch() then carries no hasInput, so the permissions read the
    // microphone from the server given below.
    permissionSystem.scriptedInput = false;
    {
        // Declared before the server, so the variable is set before the client is built and is
        // unset only after the client is gone.
        LateSoundServer late;
        PulseAudioSystem server;
        audioSystem = &server;
        launch();
        ASSERT_EQ(model->auth()->phaseKind(), AuthStore::PhaseKind::SignedIn);
        // The order under test: the session is already restored while the sound server has yet to
        // answer.
        EXPECT_FALSE(model->permissions()->ready());
        ASSERT_TRUE(late.answer());
        // Nothing here tells the app that the socket has appeared; it has to find out by itself.
        ASSERT_TRUE(eventually([&] { return model->permissions()->ready(); }, 15000));
        settle();
        EXPECT_EQ(model->permissions()->microphone(), Permissions::Status::granted);
        // No request was made in this launch: the stored systemAudioAsked carries the earlier
        // grant over.
        EXPECT_EQ(model->permissions()->systemAudio(), Permissions::Status::granted);
        EXPECT_EQ(model->setupWindow()->timesShown(), 0);
        EXPECT_TRUE(UserDefaults::contains(QStringLiteral("systemAudioAsked")));
        // The coordinator was given a pointer to the server, a local of this block, so it has to
        // go first.
        model.reset();
    }
    {
        UnpluggedMicrophone unplugged;
        ASSERT_TRUE(unplugged.ok);
        PulseAudioSystem server;
        audioSystem = &server;
        launch();
        // Becomes true with no microphone listed: ready() means that the server has answered, not
        // that it has an input.
        ASSERT_TRUE(eventually([&] { return model->permissions()->ready(); }));
        settle();
        EXPECT_EQ(model->permissions()->microphone(), Permissions::Status::notAsked);
        EXPECT_EQ(model->setupWindow()->timesShown(), 0);
        EXPECT_TRUE(UserDefaults::contains(QStringLiteral("systemAudioAsked")));
        // Plugged in, it shows without anyone asking for a refresh.
        ASSERT_TRUE(unplugged.plugIn());
        EXPECT_TRUE(eventually([&] { return model->permissions()->microphone() == Permissions::Status::granted; }));
        model.reset();
    }
    // The pointer still names a server that ended with its block, so it goes back to the fixture's
    // double.
    audioSystem = &audio;
}

// A signed-out launch calls for the setup window, but it is held back until the sound server
// answers or soundServerWait has passed. Here answer() is never called, so only the time limit can
// open it.
TEST_F(AppTest, TheSetupWindowWaitsForTheSoundServerOnlySoLong)
{
    permissionSystem.scriptedInput = false;
    LateSoundServer late;
    PulseAudioSystem server;
    audioSystem = &server;
    launch(false);
    EXPECT_EQ(model->setupWindow()->timesShown(), 0);
    // One second short of the limit, then that last second: the two checks pin the opening to the
    // constant from both sides.
    advance(AppModel::soundServerWait - 1s);
    EXPECT_EQ(model->setupWindow()->timesShown(), 0);
    advance(1s);
    EXPECT_EQ(model->setupWindow()->timesShown(), 1);
    EXPECT_FALSE(model->permissions()->ready());
    model.reset();
    audioSystem = &audio;
}
