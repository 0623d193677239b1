// What the user and the coordinator do to a recording: the shortcut, the
// automatic stops, and the still-in-meeting question.
#include <QSignalSpy>

#include "AppFixture.h"

using Prompt = AppModel::Prompt;
using State = MeetingRecorder::State;
using Reason = StillInMeetingCheck::Reason;

namespace {

// The answers reported for still-in-meeting questions, in order.
QStringList answers(const RecordingCrashReporter &reporter)
{
    QStringList out;
    for (const auto &log : reporter.logs()) {
        if (log.message == u"still in a meeting question")
            out.append(log.attributes.value("answer").toString() + u'/' + log.attributes.value("reason").toString());
    }
    return out;
}

}

TEST_F(AppTest, TheShortcutStartsAndStopsAndSaysWhyWhenItCannot)
{
    struct Gate
    {
        const char *what;
        QString access;
        bool termsAccepted;
        bool signedIn;
        QString toast;
        QString symbol;
    };
    const QList<Gate> gates = {
        {"signed out", "approved", true, false, "Sign in to Brevanto from the tray icon to record.",
         "person.crop.circle.badge.exclamationmark"},
        {"waiting for access", "requested", true, true, "Brevanto is in closed beta", "person.crop.circle.badge.clock"},
        {"terms not accepted", "approved", false, true, "Terms and privacy", "doc.text"},
    };
    for (const Gate &g : gates) {
        SCOPED_TRACE(g.what);
        standin.user("u1")->access = g.access;
        standin.user("u1")->termsAccepted = g.termsAccepted;
        launch(g.signedIn);
        model->toggleRecordingFromShortcut();
        settle();
        EXPECT_EQ(model->recorder()->state(), State::idle);
        EXPECT_EQ(model->toast()->text(), g.toast);
        EXPECT_EQ(model->toast()->systemImage(), g.symbol);
        EXPECT_TRUE(model->toast()->isError());
        advance(3500ms);
        EXPECT_TRUE(model->toast()->isVisible()) << "an error shows for 4 s";
        advance(500ms);
        EXPECT_FALSE(model->toast()->isVisible());
    }
    standin.user("u1")->access = "approved";
    standin.user("u1")->termsAccepted = true;

    // From idle: all audio is recorded.
    launch();
    model->toggleRecordingFromShortcut();
    EXPECT_EQ(model->recordingsStarting(), 1);
    model->toggleRecordingFromShortcut(); // a second press while starting does nothing
    ASSERT_TRUE(eventually([&] { return model->toast()->text() == u"Recording started"; }));
    EXPECT_EQ(model->recorder()->state(), State::recording);
    EXPECT_FALSE(model->recorder()->callApp().has_value());
    EXPECT_FALSE(model->toast()->isError());
    EXPECT_EQ(model->recordingsStarting(), 0);
    advance(2s);
    EXPECT_FALSE(model->toast()->isVisible()) << "a confirmation shows for 2 s";

    // Recording, and paused: the shortcut stops.
    for (bool paused : {false, true}) {
        if (model->recorder()->state() == State::idle) {
            ASSERT_TRUE(awaitTask(model->startRecordingFor(std::nullopt)).ok());
        }
        if (paused) {
            model->togglePause();
            ASSERT_EQ(model->recorder()->state(), State::paused);
        }
        model->toggleRecordingFromShortcut();
        EXPECT_EQ(model->recorder()->state(), State::idle);
        EXPECT_EQ(model->toast()->text(), "Recording stopped");
        EXPECT_EQ(model->toast()->systemImage(), "stop.circle");
    }

    // A start the recorder refuses: its reason, as an error.
    setDevices(/*withMicrophone=*/false);
    model->toggleRecordingFromShortcut();
    ASSERT_TRUE(eventually([&] { return model->toast()->isError(); }));
    EXPECT_EQ(model->toast()->text(), "No microphone is available.");
    EXPECT_EQ(model->recordError(), "No microphone is available.");
    ASSERT_EQ(reporter.captures().size(), 1);
    EXPECT_EQ(reporter.captures().first().scope.contexts.value("brevanto").value("action").toString(),
              "start recording");
    EXPECT_EQ(model->recordingsStarting(), 0);
}

TEST_F(AppTest, TheThreeHourLimitStopsTheRecordingWithANotice)
{
    UserDefaults::setValue(QStringLiteral("stillInMeetingCheck"), false);
    launch();
    ASSERT_TRUE(awaitTask(model->startRecordingFor(std::nullopt)).ok());
    advance(3h - 1s, 60s);
    EXPECT_EQ(model->recorder()->state(), State::recording);
    advance(2s);
    EXPECT_EQ(model->recorder()->state(), State::idle);
    EXPECT_EQ(model->autoStopNotice(), autoStopNoticeText());
    EXPECT_EQ(model->toast()->text(), "Recording stopped");
    // While it shows, the notice follows the interface language.
    const QString english = model->autoStopNotice();
    QSignalSpy noticeChanged(model.get(), &AppModel::autoStopNoticeChanged);
    L10n::shared()->setPreference(QStringLiteral("de"));
    EXPECT_EQ(noticeChanged.count(), 1);
    EXPECT_NE(model->autoStopNotice(), english);
    EXPECT_EQ(model->autoStopNotice(), autoStopNoticeText());
    L10n::shared()->setPreference(QStringLiteral("en"));

    // The next start clears the notice.
    ASSERT_TRUE(awaitTask(model->startRecordingFor(std::nullopt)).ok());
    EXPECT_TRUE(model->autoStopNotice().isEmpty());

    // A question shown when the limit comes is answered with it.
    model->setPrompt(Prompt::stillInMeeting(Reason::noSpeech));
    model->handleMaxDuration();
    EXPECT_EQ(answers(reporter), QStringList{"maximum duration/noSpeech"});
}

TEST_F(AppTest, StillInAMeetingIsAskedAfterTheQuietTimeStopsTheRecordingUnansweredAndIsTakenBackBySpeech)
{
    launch();
    ASSERT_TRUE(awaitTask(model->startRecordingFor(std::nullopt)).ok());

    advance(595s, 5s);
    EXPECT_TRUE(prompt().isNone());
    advance(10s, 5s);
    ASSERT_EQ(prompt(), Prompt::stillInMeeting(Reason::noSpeech));
    EXPECT_EQ(model->autoAnswerSeconds(), 60);

    // The language picker changing does not stop this countdown.
    model->promptPickersChanged();
    EXPECT_EQ(model->autoAnswerSeconds(), 60);

    // Pausing withdraws the question; resuming measures anew.
    model->togglePause();
    advance(5s);
    EXPECT_TRUE(prompt().isNone());
    EXPECT_EQ(answers(reporter), QStringList{"paused/noSpeech"});
    model->togglePause();
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == State::recording; }));

    // Away from the computer the question comes after 5 minutes; unanswered,
    // it stops the recording a minute later.
    presence.locked = true;
    advance(295s, 5s);
    EXPECT_TRUE(prompt().isNone());
    advance(10s, 5s);
    ASSERT_EQ(prompt(), Prompt::stillInMeeting(Reason::away));
    advance(60s, 1s);
    EXPECT_EQ(model->recorder()->state(), State::idle);
    EXPECT_EQ(answers(reporter).last(), "no answer/away");
    EXPECT_TRUE(model->autoStopNotice().startsWith(u"The recording stopped at "));
    EXPECT_TRUE(model->autoStopNotice().endsWith(u" because nobody answered whether you were still in a meeting."));
    EXPECT_EQ(model->toast()->text(), "Recording stopped");

    // Someone speaks after the question: it goes at the next check.
    ASSERT_TRUE(awaitTask(model->startRecordingFor(std::nullopt)).ok());
    advance(305s, 5s);
    ASSERT_EQ(prompt(), Prompt::stillInMeeting(Reason::away));
    advance(1s);
    const auto talking = MicrophoneSound::speech(
        "Good morning everyone, thanks for joining the weekly planning meeting. Let us start with the budget.");
    ASSERT_TRUE(eventually([&] { return model->recorder()->lastSpeechAt().isValid(); }, 15000));
    advance(5s);
    EXPECT_TRUE(prompt().isNone());
    EXPECT_EQ(answers(reporter).last(), "speech/away");
    EXPECT_EQ(model->recorder()->state(), State::recording);
}

// An idle tray app has no timer of its own: the detector waits for the sound
// server, the still-in-meeting check for a recording.
TEST_F(AppTest, NothingWakesTheAppWhileNoCallAppHoldsTheMicrophoneAndNothingRecords)
{
    launch(false);
    settle();
    EXPECT_EQ(clock.sleeperCount(), 0u);

    launch();
    settle();
    EXPECT_EQ(clock.sleeperCount(), 0u);
    ASSERT_TRUE(awaitTask(model->startRecordingFor(std::nullopt)).ok());
    ASSERT_EQ(model->recorder()->state(), State::recording);
    EXPECT_GT(clock.sleeperCount(), 0u);
    model->stopRecording();
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == State::idle; }));
    advance(StillInMeetingWatch::interval);
    EXPECT_EQ(clock.sleeperCount(), 0u);

    takeMicrophone(CallApp::zoom);
    settle();
    EXPECT_EQ(clock.sleeperCount(), 1u); // the detector times zoom's call
    releaseMicrophone(CallApp::zoom);
    advance(CallDetector::pollInterval);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}
