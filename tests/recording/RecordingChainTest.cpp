// A meeting from end to end on the real sound server and the stand-in service:
// microphone and call audio, the mixer, ten-second chunk files, the upload queue.
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "RecordingChainSupport.h"
#include "StandinMeetings.h"
#include "StandinService.h"
#include "platform/AudioSystem.h"
#include "platform/UserDefaults.h"
#include "recording/MeetingRecorder.h"
#include "support/FakeNetworkMonitor.h"
#include "support/StandInCallApp.h"
#include "support/TaskOutcome.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"
#include "uploads/UploadSession.h"

using namespace chaintest;

namespace {

// Two different pitches, so that sound leaking into the wrong channel shows up as a share of the
// other tone.
constexpr double micHz = 440;
constexpr double callHz = 1000;

// Qt events keep running during the wait, so objects on this thread go on working. Returns as soon
// as the condition holds, or false once ms have passed.
bool eventually(const std::function<bool()> &condition, int ms)
{
    return QTest::qWaitFor(condition, ms);
}

// The session is declared after the service whose URL it holds, so it is destroyed first.
struct Service
{
    QString userId = QStringLiteral("user-1");
    StandinService standin;
    std::unique_ptr<UploadSession> session;

    Service()
    {
        standin.listen();
        StandinService::User user;
        user.id = userId;
        user.email = QStringLiteral("ada@example.com");
        standin.addUser(user);
        // Comes last: it needs the listening service's URL and a sign-in for the user just added.
        session = std::make_unique<UploadSession>(standin.baseURL(), standin.signIn(userId));
    }
    StandinMeetings &meetings() { return standin.part<StandinMeetings>(); }
    // Null for no meeting and also for more than one, so a recording that created a second meeting
    // fails the waits built on this.
    StandinMeetings::Meeting *only()
    {
        return meetings().meetings.size() == 1 ? &meetings().meetings.begin().value() : nullptr;
    }
    bool has(int take, int seq)
    {
        auto *m = only();
        return m && m->chunks.contains({take, seq});
    }
};

// The chunk as the service received it, decoded: (channel 0, channel 1), or the
// one channel twice for a mixed recording.
std::pair<std::vector<float>, std::vector<float>> decodeChunk(const QByteArray &bytes, const QString &dir,
                                                              int channels = 2)
{
    // One file name serves every chunk: opening it for writing empties it, so nothing of the
    // previous chunk remains.
    const QString path = dir + QStringLiteral("/received.aac");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    const std::vector<float> pcm = audiotest::decode(path);
    // With 2 channels this picks 0 and 1; with 1 channel, channels - 1 is 0 and both halves hold
    // the same samples.
    return {channel(pcm, channels, 0), channel(pcm, channels, channels - 1)};
}

// The module's id, the first tab-separated field of its line, or an empty string if it is not
// loaded. The space after "mic" keeps longer source names that start the same way from matching.
QString micModule()
{
    for (const QString &line : pactl({"list", "short", "modules"}).split('\n')) {
        if (line.contains("source_name=mic "))
            return line.section('\t', 0, 0);
    }
    return {};
}

class RecordingChainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The snapshot fills in after the sound server has answered, so a test may not start
        // before it shows the microphone as default.
        ASSERT_TRUE(eventually([] { return AudioSystem::shared()->snapshot()->defaultSource == "mic"; }, 5000));
    }
    // Runs after a failed assertion too, so the setting cannot carry over into the next test.
    void TearDown() override { UserDefaults::remove(QStringLiteral("betaSeparateTracks")); }
};

}

// The steps follow the chunk clock: the device goes away during the second file and the pause
// waits until that file is uploaded, so take 0 ends with two whole files and a short third.
TEST_F(RecordingChainTest, MicrophoneAndCallReachTheServiceInTheirOwnChannelsThroughTakesAndAMicrophoneOutage)
{
    Service service;
    QTemporaryDir root;
    FakeNetworkMonitor network;
    UploadQueue queue({.root = root.path(), .api = service.session->client(), .monitor = &network});
    queue.setUserId(service.userId);
    MeetingRecorder recorder(&queue);
    // Has to be set before the recording starts; the check on "room_remote" below depends on it.
    UserDefaults::setValue(QStringLiteral("betaSeparateTracks"), true);

    StandInCallApp zoom(StandInCallApp::Kind::zoom);
    zoom.takeMicrophone();
    zoom.playTone(callHz, 60);
    StandInCallApp::writeTone(root.filePath("voice.wav"), micHz, 60);
    QProcess voice;
    // The mic source is a remap of micfeed's monitor, so what is played into micfeed is what the
    // microphone hears.
    voice.start("paplay", {"--latency-msec=40", "-d", "micfeed", root.filePath("voice.wav")});
    ASSERT_TRUE(voice.waitForStarted());

    auto started = awaitTask(recorder.start(QStringLiteral("en"), CallApp::zoom, std::nullopt));
    ASSERT_TRUE(started.ok()) << started.errorText();
    const QUuid id = recorder.recordingId();

    // The first chunk is put while the meeting runs.
    ASSERT_TRUE(eventually([&] { return service.has(0, 0); }, 15000));
    // Still marked as recording, so the chunk was uploaded during the meeting and not at its end.
    ASSERT_TRUE(service.only()->recording);

    // The microphone's device goes away: a warning, the call goes on being recorded,
    // and the microphone is back soon after the device is.
    const QString module = micModule();
    ASSERT_FALSE(module.isEmpty());
    pactl({"unload-module", module});
    ASSERT_TRUE(eventually([&] { return !recorder.microphoneWarning().isEmpty(); }, 8000));
    EXPECT_EQ(recorder.state(), MeetingRecorder::State::recording);
    // Same name and same master as before, so the voice still playing into micfeed is heard again.
    pactl({"load-module", "module-remap-source", "master=micfeed.monitor", "source_name=mic",
           "source_properties=device.description=Microphone", "channels=1"});
    // The server may make the returned source the default by itself; it gets two seconds before
    // the test sets it.
    if (!eventually([] { return AudioSystem::shared()->snapshot()->defaultSource == "mic"; }, 2000))
        pactl({"set-default-source", "mic"});
    ASSERT_TRUE(eventually([&] { return recorder.microphoneWarning().isEmpty(); }, 8000));

    // A pause closes take 0 with a short last file; the resume opens take 1.
    ASSERT_TRUE(eventually([&] { return service.has(0, 1); }, 15000));
    recorder.pause();
    ASSERT_TRUE(awaitTask(recorder.resume()).ok());
    EXPECT_EQ(recorder.take(), 1);
    const QString take1 = RecordingFolder::path(root.path(), id) + QStringLiteral("/take-1-0.aac.part");
    // A missing file has size 0, so this waits both for the file to appear and for enough audio to
    // judge a tone by.
    ASSERT_TRUE(eventually([&] { return QFileInfo(take1).size() > 8000; }, 10000));
    recorder.stop();

    ASSERT_TRUE(eventually([&] { return service.only() && !service.only()->recording; }, 10000));
    // A copy, so the checks below don't depend on the service's own map.
    const StandinMeetings::Meeting meeting = *service.only();
    EXPECT_EQ(meeting.chunks.keys(), (QList<StandinMeetings::Key>{{0, 0}, {0, 1}, {0, 2}, {1, 0}}));
    EXPECT_EQ(meeting.created.value("channels").toString(), "room_remote");
    ASSERT_TRUE(meeting.durationMs);
    // The two whole files alone make 20000 ms; the short files must add to that.
    EXPECT_GT(*meeting.durationMs, 20000);

    // Every chunk has the microphone in channel 0 and the call in channel 1; the
    // whole files run ten seconds each, nothing lost across the outage.
    for (auto it = meeting.chunks.cbegin(); it != meeting.chunks.cend(); ++it) {
        const auto [mic, call] = decodeChunk(it.value(), root.path());
        const bool whole = it.key().first == 0 && it.key().second < 2;
        const QString name = QStringLiteral("take-%1-%2").arg(it.key().first).arg(it.key().second);
        if (whole) {
            // 480000 samples at 48000 a second are 10.0 s; the tolerance of 0.1 s is 4800 samples,
            // under five AAC frames of 1024.
            EXPECT_NEAR(double(mic.size()) / 48000, 10.0, 0.1) << name.toStdString();
            EXPECT_GT(toneWindowShare(call, callHz), 0.9) << name.toStdString();
            EXPECT_LT(toneShare(call, micHz), 0.05) << name.toStdString();
        }
        // take-0-1 holds the outage; the short files start with their captures starting.
        if (it.key() != StandinMeetings::Key{0, 1}) {
            // A lower bar than the call's 0.9, since a short file may begin before its microphone
            // delivers.
            EXPECT_GT(toneWindowShare(mic, micHz), 0.5) << name.toStdString();
            EXPECT_LT(toneShare(mic, callHz), 0.05) << name.toStdString();
        }
    }
    EXPECT_TRUE(eventually([&] { return queue.recordings().isEmpty(); }, 5000)); // the folder left the machine
    voice.kill();
    voice.waitForFinished();
}

// The recorder runs in a process of its own, so it can be killed without ending the test; a queue
// in this process then takes over the folder it left.
TEST_F(RecordingChainTest, ARecordingCutByAKillIsRepairedAndUploadedUpToTheKill)
{
    Service service;
    QTemporaryDir root;
    const QString sessionFile = root.filePath("session.json");
    {
        // The inner block closes the file, so the sign-in is on disk before the runner reads it.
        QFile f(sessionFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(service.standin.signIn(service.userId)).toJson());
    }
    const QString recordings = root.filePath("Recordings");
    StandInCallApp::writeTone(root.filePath("voice.wav"), micHz, 40);
    QProcess voice;
    voice.start("paplay", {"--latency-msec=40", "-d", "micfeed", root.filePath("voice.wav")});
    ASSERT_TRUE(voice.waitForStarted());
    QProcess runner;
    // Only the error output is passed through; standard output stays readable here for the line
    // with the id.
    runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    runner.start(QCoreApplication::applicationDirPath() + "/recording_runner",
                 {recordings, service.standin.baseURL().toString(), sessionFile});
    ASSERT_TRUE(runner.waitForStarted());
    // Waits for a complete line, so the id is never read half written.
    ASSERT_TRUE(eventually([&] { return runner.canReadLine(); }, 10000));
    const QString line = QString::fromUtf8(runner.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith("recording ")) << line.toStdString();
    const QUuid id(line.section(' ', 1));
    const QString folder = RecordingFolder::path(recordings, id);

    // Killed in the middle of the second file.
    const QString cut = folder + "/take-0-1.aac.part";
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(folder + "/take-0-0.aac"); }, 20000));
    // Some of the second file must have reached the disk, or there would be nothing to repair.
    ASSERT_TRUE(eventually([&] { return QFileInfo(cut).size() > 8000; }, 5000));
    ::kill(pid_t(runner.processId()), SIGKILL);
    // The size is read only after the process is gone, when the file can no longer grow. The new
    // queue also starts after this, so two queues never work on the folder at once.
    runner.waitForFinished();
    const qint64 cutSize = QFileInfo(cut).size();

    // The next start finds it left open, repairs the cut file and takes it all to the service.
    FakeNetworkMonitor network;
    UploadQueue queue({.root = recordings, .api = service.session->client(), .monitor = &network});
    queue.setUserId(service.userId);
    ASSERT_TRUE(eventually([&] { return service.only() && !service.only()->recording; }, 15000));
    const StandinMeetings::Meeting meeting = *service.only();
    EXPECT_EQ(meeting.chunks.keys(), (QList<StandinMeetings::Key>{{0, 0}, {0, 1}})) << meeting.chunks.size();
    // Decoded as one channel, so the second half of the pair repeats the first and goes unused.
    const auto [first, unusedCall] = decodeChunk(meeting.chunks.value({0, 0}), root.path(), 1);
    EXPECT_NEAR(double(first.size()) / 48000, 10.0, 0.1);
    // The repaired file keeps every whole frame that was on disk.
    EXPECT_GT(meeting.chunks.value({0, 1}).size(), cutSize - 2000);
    const auto [second, unused] = decodeChunk(meeting.chunks.value({0, 1}), root.path(), 1);
    // Half a second is 24000 samples: the repaired file must decode to real audio, not merely have
    // the right size.
    EXPECT_GT(double(second.size()) / 48000, 0.5);
    EXPECT_GT(toneWindowShare(second, micHz), 0.9);
    // The 40-second voice may still be playing; it is ended and waited for before its QProcess is
    // destroyed.
    voice.kill();
    voice.waitForFinished();
}
