// Calls the detector reports, turned into questions and recordings.
#include <QJsonArray>
#include <QJsonObject>

#include "AppFixture.h"
#include "app/CallEndCheck.h"

using Prompt = AppModel::Prompt;
using State = MeetingRecorder::State;

TEST_F(AppTest, AZoomCallIsOfferedRecordedAskedAboutAtItsEndAndStoppedByTheCountdown)
{
    launch();
    takeMicrophone(CallApp::zoom);
    advance(6s);
    ASSERT_EQ(prompt(), Prompt::callStarted(CallApp::zoom));
    EXPECT_EQ(model->detectedCalls(), QList<CallApp>{CallApp::zoom});
    EXPECT_EQ(model->autoAnswerSeconds(), -1) << "no countdown unless the user wants calls recorded by themselves";

    // Not awaited yet, so that the state of a start under way can be read before it finishes.
    auto start = model->startRecordingFor(CallApp::zoom);
    EXPECT_EQ(model->recordingsStarting(), 1);
    EXPECT_EQ(model->updateHold(), UpdateHold::Recording) << "a start under way holds updates";
    ASSERT_TRUE(awaitTask(std::move(start)).ok()) << model->recordError().toStdString();
    EXPECT_EQ(model->recordingsStarting(), 0);
    ASSERT_EQ(model->recorder()->state(), State::recording);
    EXPECT_TRUE(prompt().isNone());
    // A finished start does not promise that the service already has the meeting, hence the wait.
    ASSERT_TRUE(eventually([&] { return meetings().meetings.size() == 1; }));
    const QString meetingId = meetings().meetings.begin().key();
    // Held in a variable to the end of the test, because destroying it stops the player and the
    // sound.
    const auto talking = MicrophoneSound::tone();
    model->recorder()->showLevels(true); // as the menu's meters do while open
    // The sound plays in real time, so this waits on events instead of moving the manual clock.
    ASSERT_TRUE(eventually([&] { return model->recorder()->microphoneLevel() > 0.01f; }));

    // Zoom lets the microphone go: the question comes 5 s later, not before.
    releaseMicrophone(CallApp::zoom);
    advance(2s);
    EXPECT_TRUE(model->callReaction()->endCheck()->pending());
    EXPECT_TRUE(prompt().isNone());
    // Seven seconds since the release: time for the detector to notice it, plus the 5 s of the
    // check.
    advance(5s);
    ASSERT_EQ(prompt(), Prompt::callEnded(CallApp::zoom));
    EXPECT_EQ(model->autoAnswerSeconds(), 15);
    advance(5s);
    EXPECT_EQ(model->autoAnswerSeconds(), 10);

    // Unanswered, the question stops the recording; the meeting is finalized.
    advance(10s);
    EXPECT_EQ(model->recorder()->state(), State::idle);
    EXPECT_TRUE(prompt().isNone());
    EXPECT_FALSE(model->callReaction()->ignored().contains(CallApp::zoom)) << "Zoom had released the microphone";
    // Uploading takes real time, hence up to 20 s. Exactly one finalization is expected, so a
    // meeting finalized twice fails as well.
    ASSERT_TRUE(eventually(
        [&] {
            auto *meeting = meetings().find(meetingId);
            return meeting && meeting->finalizeCount == 1;
        },
        20000))
        << [&] {
               // Evaluated only when the assertion fails: it prints the state of each queued
               // recording, with -1 for an absent duration and "-" for no failure.
               QString out;
               for (const auto &r : model->uploads()->recordings())
                   out += QStringLiteral("finished %1 duration %2 uploaded %3 failure %4 running %5 | ")
                              .arg(r.finished)
                              .arg(r.durationMs.value_or(-1))
                              .arg(r.uploaded.size())
                              .arg(r.failure.value_or("-"))
                              .arg(model->uploads()->isRunning());
               return out.toStdString();
           }();
}

TEST_F(AppTest, AZoomCallBackOnTheMicrophoneCancelsTheEndCheckAndKeepingStopsFurtherChecks)
{
    launch();
    takeMicrophone(CallApp::zoom);
    advance(6s);
    ASSERT_TRUE(awaitTask(model->startRecordingFor(CallApp::zoom)).ok());

    // Off for a moment only: nothing is asked.
    releaseMicrophone(CallApp::zoom);
    advance(2s);
    ASSERT_TRUE(model->callReaction()->endCheck()->pending());
    takeMicrophone(CallApp::zoom);
    advance(2s);
    EXPECT_FALSE(model->callReaction()->endCheck()->pending());
    // Twice the 5 s a check takes, so one that was only marked as cancelled would still bring up
    // its question here.
    advance(10s);
    EXPECT_TRUE(prompt().isNone()) << int(prompt().kind()) << prompt().appName().toStdString();

    // Asked, the user keeps recording: no further check while Zoom stays off.
    releaseMicrophone(CallApp::zoom);
    advance(8s);
    ASSERT_EQ(prompt(), Prompt::callEnded(CallApp::zoom));
    model->keepRecording();
    EXPECT_TRUE(model->callReaction()->keepRecordingConfirmed());
    // Long enough for another 5 s check and the 15 s of an unanswered question, so the recording
    // would have been stopped by now if either were still running.
    advance(30s);
    EXPECT_TRUE(prompt().isNone());
    EXPECT_EQ(model->recorder()->state(), State::recording);

    // Zoom back on the microphone re-enables the check.
    takeMicrophone(CallApp::zoom);
    advance(6s);
    EXPECT_FALSE(model->callReaction()->keepRecordingConfirmed());

    // Stopping while Zoom still holds the microphone: this call is not offered again.
    model->stopRecording();
    // Stopping puts the call on the ignored list because Zoom is on the microphone at that moment;
    // a call already let go is not listed.
    EXPECT_TRUE(model->callReaction()->ignored().contains(CallApp::zoom));
    advance(6s);
    EXPECT_TRUE(prompt().isNone());
}

TEST_F(AppTest, DecliningOneOfTwoCallsOffersTheOtherAndALaterCallIsOfferedAgain)
{
    launch();
    takeMicrophone(CallApp::zoom);
    takeMicrophone(CallApp::teams);
    advance(6s);
    ASSERT_EQ(prompt(), Prompt::callStarted(CallApp::teams)) << "the first in the apps' order, not in time";

    // Declined by its text name here and as a CallApp value below; both forms must do the same.
    model->ignoreCall(QStringLiteral("teams"));
    settle();
    ASSERT_EQ(prompt(), Prompt::callStarted(CallApp::zoom));

    model->ignoreCall(CallApp::zoom);
    advance(10s);
    EXPECT_TRUE(prompt().isNone());

    // Zoom leaves the call and starts a new one: that one is offered.
    releaseMicrophone(CallApp::zoom);
    // Leaving the microphone is what ends the ignoring. If the entry outlived the call, the next
    // Zoom call would never be offered.
    advance(2s);
    EXPECT_FALSE(model->callReaction()->ignored().contains(CallApp::zoom));
    takeMicrophone(CallApp::zoom);
    advance(6s);
    EXPECT_EQ(prompt(), Prompt::callStarted(CallApp::zoom));

    // Its detection switched off: the question goes.
    CallApp(CallApp::zoom).setEnabled(false);
    // Called by hand, so that the question is reconsidered now and not at the detector's next
    // poll.
    model->evaluate();
    EXPECT_TRUE(prompt().isNone());
    // SetUp() resets the detection setting of Chrome but not of Zoom, so later tests rely on this
    // line.
    CallApp(CallApp::zoom).setEnabled(true);
}

// Before a browser call is offered, the coordinator asks the service for meetings being recorded.
// A recent one owned by this user withholds the question. A failed or unusable answer does not:
// the call is offered as if nothing had been found.
TEST_F(AppTest, ABrowserCallIsOfferedOnlyWhenNoRecordingOfTheUserRunsElsewhere)
{
    const auto row = [this](QJsonValue id, QDateTime createdAt, const QString &role) {
        return QJsonObject{{"id", id},
                           {"title", "Weekly"},
                           {"status", "recording"},
                           {"createdAt", createdAt.toString(Qt::ISODateWithMs)},
                           {"role", role}};
    };
    // Taken once, while the clock moves on by 12 s in each case, so rows are somewhat older when
    // read than their offsets say. The limit of three hours is 10800 s: the row at 10801 s is past
    // it whatever the delay, and the one at 3600 s stays well inside.
    const QDateTime now = clock.wallNow();
    struct Case
    {
        const char *what;
        QJsonArray rows;
        std::optional<StandinFault> fault;
        bool offered;
    };
    const QList<Case> cases = {
        {"nothing elsewhere", {}, {}, true},
        {"a recording of this user elsewhere", {row("m-9", now.addSecs(-3600), "owner")}, {}, false},
        {"one unreadable row does not hide it",
         {QJsonObject{{"id", 7}, {"createdAt", "yesterday"}}, QJsonValue("junk"),
          row("m-9", now.addSecs(-60), "owner")},
         {},
         false},
        {"started more than three hours ago", {row("m-9", now.addSecs(-10801), "owner")}, {}, true},
        {"somebody else's meeting", {row("m-9", now.addSecs(-60), "viewer")}, {}, true},
        {"the service fails",
         {row("m-9", now.addSecs(-60), "owner")},
         StandinFault::failWith("GET", "/v1/meetings", 500, "boom", "Boom"),
         true},
        {"an answer that is no list",
         {},
         StandinFault::failWithBody("GET", "/v1/meetings", 200, "{\"items\": 3}"),
         true},
    };
    CallApp(CallApp::chrome).setEnabled(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The old coordinator goes first, so that it does not react to the devices and rows being
        // changed for the next case.
        model.reset();
        onMicrophone.clear();
        setDevices();
        meetings().listedElsewhere[QStringLiteral("u1")] = c.rows;
        standin.clearFaults();
        if (c.fault)
            standin.addFault(*c.fault);
        // Emptied before the launch, so that the single request expected below is this case's own.
        standin.clearLog();
        launch();

        takeMicrophone(CallApp::chrome);
        advance(10s);
        EXPECT_TRUE(prompt().isNone()) << "a browser holds the microphone 10 s before it counts";
        advance(2s);
        // Neither condition is enough alone: checking() is also empty before the check begins, and
        // the request can be counted while its answer is still on the way.
        ASSERT_TRUE(eventually(
            [&] { return model->callReaction()->checking().isEmpty() && standin.count("GET", "/v1/meetings") == 1; }));
        settle();
        if (c.offered) {
            EXPECT_EQ(prompt(), Prompt::callStarted(CallApp::chrome));
            EXPECT_EQ(model->autoAnswerSeconds(), -1) << "a browser call never starts by itself";
        } else {
            EXPECT_TRUE(prompt().isNone());
            // A withheld call is treated like one the user declined.
            EXPECT_TRUE(model->callReaction()->ignored().contains(CallApp::chrome));
        }
        EXPECT_EQ(standin.requests("GET", "/v1/meetings").first().rawQuery, "status=recording&limit=10");
    }
    CallApp(CallApp::chrome).setEnabled(false);
}

TEST_F(AppTest, SigningOutOrLosingAccessWithdrawsTheQuestionAndStopsTheRecording)
{
    // Signing out while recording: stopped, and the sign-in screen says why.
    launch();
    takeMicrophone(CallApp::zoom);
    advance(6s);
    ASSERT_TRUE(awaitTask(model->startRecordingFor(CallApp::zoom)).ok());
    ASSERT_TRUE(awaitTask(model->auth()->signOut()).ok());
    settle();
    EXPECT_EQ(model->recorder()->state(), State::idle);
    EXPECT_EQ(model->auth()->noticeText(), "You were signed out, so the recording was stopped. It's saved on this "
                                           "computer and uploads when you sign in again.");
    // The upload queue and the crash reporter must both let go of the user when the session ends.
    EXPECT_TRUE(model->uploads()->userId().isEmpty());
    EXPECT_TRUE(reporter.user().isEmpty());

    // Access withdrawn while a question shows: it goes, and no notice is added.
    model.reset();
    onMicrophone.clear();
    setDevices();
    launch();
    EXPECT_EQ(reporter.user(), "u1");
    EXPECT_EQ(model->uploads()->userId(), "u1");
    // Removes any notice left from before, so that one found below could only come from the loss
    // of access.
    model->auth()->setNotice(std::nullopt);
    takeMicrophone(CallApp::zoom);
    advance(6s);
    ASSERT_EQ(prompt(), Prompt::callStarted(CallApp::zoom));
    // The session itself stays; only the service's answer about access changes, and checkAccess()
    // fetches it.
    standin.user(QStringLiteral("u1"))->access = QStringLiteral("denied");
    ASSERT_TRUE(awaitTask(model->auth()->checkAccess()).ok());
    settle();
    EXPECT_TRUE(prompt().isNone());
    EXPECT_FALSE(model->auth()->notice().has_value());
    EXPECT_TRUE(model->uploads()->userId().isEmpty());
    // Zoom is still on the microphone, and these 6 s would be enough for a fresh offer.
    advance(6s);
    EXPECT_TRUE(prompt().isNone()) << "a user without access is offered nothing";
    standin.user(QStringLiteral("u1"))->access = QStringLiteral("approved");
}

TEST_F(AppTest, ABrowserCheckAnsweredForAnEndedSessionIsAskedAgainForTheNewOne)
{
    CallApp(CallApp::chrome).setEnabled(true);
    launch();
    // Delays the answer, so that the user can sign out and in again before it arrives.
    standin.addFault(StandinFault::slow("GET", "/v1/meetings", 300ms));
    meetings().listedElsewhere[QStringLiteral("u1")] = {QJsonObject{
        {"id", "m-9"}, {"createdAt", clock.wallNow().addSecs(-60).toString(Qt::ISODate)}, {"role", "owner"}}};
    takeMicrophone(CallApp::chrome);
    // Past the 10 s a browser must hold the microphone, so the check has begun.
    advance(12s);
    ASSERT_TRUE(model->callReaction()->checking().contains(CallApp::chrome));

    // While the service answers, the user signs out and in again: the answer
    // belongs to the old session and is not acted on; the new session asks anew.
    ASSERT_TRUE(awaitTask(model->auth()->signOut()).ok());
    ASSERT_TRUE(awaitTask(model->auth()->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
    // The second request is the real proof. Both sessions belong to the same user and see the same
    // row, so acting on the old answer would leave Chrome ignored just the same.
    ASSERT_TRUE(eventually(
        [&] { return standin.count("GET", "/v1/meetings") == 2 && model->callReaction()->checking().isEmpty(); }));
    settle();
    EXPECT_TRUE(model->callReaction()->ignored().contains(CallApp::chrome)) << "the new session's answer counts";
    EXPECT_TRUE(prompt().isNone());
    CallApp(CallApp::chrome).setEnabled(false);
}
