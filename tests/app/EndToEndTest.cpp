// One meeting from end to end on the real sound daemon: a stand-in Zoom takes
// the microphone and plays its call, the user says "record", Zoom hangs up,
// the question's countdown stops the recording and the chunks reach the service.
#include "AppFixture.h"

namespace {

bool daemonShowsInput(qint64 pid, bool present)
{
    for (const AudioProcess &p : AudioSystem::shared()->runningProcesses()) {
        if (p.pid == pid && p.isRunningInput)
            return present;
    }
    return !present;
}

}

TEST_F(AppTest, AZoomCallOnTheSoundDaemonIsRecordedAndItsChunksReachTheService)
{
    ASSERT_TRUE(eventually([] { return AudioSystem::shared()->snapshot()->connected; }));
    audioSystem = AudioSystem::shared();
    launch();

    StandInCallApp zoom(StandInCallApp::Kind::zoom);
    zoom.takeMicrophone();
    zoom.playTone(660);
    ASSERT_TRUE(eventually([&] { return daemonShowsInput(zoom.recorderPid(), true); }));
    advance(6s);
    ASSERT_EQ(prompt(), AppModel::Prompt::callStarted(CallApp::zoom));

    // The prompt's record button.
    model->startRecording(QStringLiteral("zoom"));
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == MeetingRecorder::State::recording; }));
    EXPECT_EQ(model->recorder()->callAppRawValue(), "zoom");
    model->recorder()->showLevels(true); // as the menu's meters do while open
    ASSERT_TRUE(eventually([&] { return model->recorder()->systemLevel() > 0.01f; }, 10000))
        << "the call's tone reaches the recording";

    // Zoom hangs up.
    const qint64 zoomPid = zoom.recorderPid();
    zoom.releaseMicrophone();
    zoom.stopPlaying();
    ASSERT_TRUE(eventually([&] { return daemonShowsInput(zoomPid, false); }));
    advance(8s);
    ASSERT_EQ(prompt(), AppModel::Prompt::callEnded(CallApp::zoom));
    advance(15s);
    EXPECT_EQ(model->recorder()->state(), MeetingRecorder::State::idle);

    ASSERT_TRUE(eventually(
        [&] {
            for (const auto &meeting : meetings().meetings) {
                if (meeting.finalizeCount == 1)
                    return true;
            }
            return false;
        },
        20000));
    const auto &meeting = *meetings().meetings.begin();
    EXPECT_FALSE(meeting.chunks.isEmpty());
    EXPECT_EQ(meeting.created.value("title").toString().isEmpty(), false);
}
