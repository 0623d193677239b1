// The recorder on the real sound server, with the devices it believes in set by a
// test double and its time driven by a manual clock.
#include <QDir>
#include <QProcess>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <mutex>
#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "recording/MeetingRecorder.h"
#include "recording/MicrophoneCapture.h"
#include "support/FakeAudioSystem.h"
#include "support/FakeNetworkMonitor.h"
#include "support/FakeSleepInhibitor.h"
#include "support/ManualClock.h"
#include "support/RecordingCrashReporter.h"
#include "support/SmallDisk.h"
#include "support/StandInCallApp.h"
#include "support/TaskOutcome.h"
#include "ui/LevelThrottle.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"

using namespace std::chrono_literals;

namespace {

QString pactl(const QStringList &args)
{
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

AudioDevice source(const QString &name)
{
    AudioDevice d;
    d.index = uint32_t(qHash(name) & 0xffff);
    d.name = name;
    d.description = name == "mic" ? QStringLiteral("Microphone") : name;
    d.sampleRate = 48000;
    d.channels = 1;
    return d;
}

AudioDevice sink(const QString &name, const QString &bus = {})
{
    AudioDevice d;
    d.index = uint32_t(qHash(name) & 0xffff) + 1;
    d.name = name;
    d.bus = bus;
    d.sampleRate = 48000;
    d.channels = 2;
    d.monitorSourceName = name + ".monitor";
    return d;
}

// The devices as the recorder sees them.
AudioSnapshot devices(const QStringList &sources, const QString &defaultSource, const QString &defaultSink = "speaker",
                      const QString &sinkBus = {})
{
    AudioSnapshot s;
    for (const QString &name : sources)
        s.sources.append(source(name));
    s.sinks.append(sink(defaultSink, sinkBus));
    s.defaultSource = defaultSource;
    s.defaultSink = defaultSink;
    return s;
}

// Waits on events until the condition holds. (QTRY_ macros report nothing to gtest.)
bool eventually(const std::function<bool()> &condition, int ms = 5000)
{
    return QTest::qWaitFor(condition, ms);
}

// Counts the recorder's "microphone failed to start" lines, and notes the call
// capture's start and its silence monitor's verdict.
std::atomic<int> failedStarts{0};
std::atomic<bool> systemTapStarted{false};
std::atomic<bool> systemAudioSilent{false};
// The recorder's own lines, in order: how a test sees it took a device change.
std::mutex linesMutex;
QStringList recorderLines;
QtMessageHandler previousHandler = nullptr;
void countFailures(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArrayView(context.category).startsWith("brevanto.recording")) {
        std::lock_guard lock(linesMutex);
        recorderLines.append(message);
    }
    if (message.startsWith(u"microphone failed to start"))
        ++failedStarts;
    if (message == u"system audio tap started")
        systemTapStarted = true;
    if (message == u"system audio silent: true")
        systemAudioSilent = true;
    previousHandler(type, context, message);
}

class MeetingRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        audio.set(devices({"mic"}, "mic"));
        queue.setUserId(QStringLiteral("user-1"));
        failedStarts = 0;
        systemTapStarted = false;
        systemAudioSilent = false;
        {
            std::lock_guard lock(linesMutex);
            recorderLines.clear();
        }
        previousHandler = qInstallMessageHandler(countFailures);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previousHandler);
        UserDefaults::remove(QStringLiteral("betaSeparateTracks"));
    }

    void startRecording(std::optional<CallApp> app = std::nullopt)
    {
        auto started = awaitTask(recorder.start(QStringLiteral("auto"), app, std::nullopt));
        ASSERT_TRUE(started.ok()) << started.errorText();
        ASSERT_EQ(recorder.state(), MeetingRecorder::State::recording);
    }
    void advance(std::chrono::milliseconds by) { clock.advance(by); }
    // How often the recorder has logged the line so far.
    static int logged(const QString &line)
    {
        std::lock_guard lock(linesMutex);
        return int(recorderLines.count(line));
    }

    QTemporaryDir root;
    ManualClock clock;
    FakeAudioSystem audio;
    FakeNetworkMonitor network{NetworkMonitor::Path{false, false}}; // nothing leaves the machine
    FakeSleepInhibitor inhibitor;
    RecordingCrashReporter reporter;
    UploadQueue queue{UploadQueue::Options{root.path(), nullptr, &network, &clock}};
    MeetingRecorder recorder{&queue, MeetingRecorder::Options{&clock, &audio, &inhibitor}};
};

}

TEST_F(MeetingRecorderTest, TakesPausesAndTheClockGiveTheDurationHandedToTheQueue)
{
    recorder.showElapsed(true); // the menu is open: elapsed is current to the tick
    startRecording();
    const QUuid id = recorder.recordingId();
    EXPECT_EQ(queue.activeRecordingId(), id);
    EXPECT_EQ(recorder.take(), 0);
    EXPECT_TRUE(inhibitor.isHeld());
    EXPECT_EQ(recorder.microphoneName(), "Microphone");
    ASSERT_FALSE(reporter.logs().isEmpty());
    EXPECT_EQ(reporter.logs().first().message, "recording started");
    EXPECT_EQ(reporter.logs().first().attributes.value("source"), "system");

    advance(60s);
    EXPECT_DOUBLE_EQ(recorder.elapsed(), 60);
    recorder.pause();
    EXPECT_EQ(recorder.state(), MeetingRecorder::State::paused);
    advance(30s); // paused time does not count, but the clock keeps running
    EXPECT_DOUBLE_EQ(recorder.elapsed(), 60);

    ASSERT_TRUE(awaitTask(recorder.resume()).ok());
    EXPECT_EQ(recorder.take(), 1);
    advance(15500ms);
    EXPECT_DOUBLE_EQ(recorder.elapsed(), 75.5);

    recorder.stop();
    EXPECT_EQ(recorder.state(), MeetingRecorder::State::idle);
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_TRUE(recorder.recordingId().isNull());
    EXPECT_DOUBLE_EQ(recorder.elapsed(), 75.5); // left for the menu after the stop
    ASSERT_TRUE(eventually([&] { return queue.recording(id) && queue.recording(id)->finished; }));
    EXPECT_EQ(queue.recording(id)->durationMs, 75500);
    EXPECT_TRUE(queue.activeRecordingId().isNull());
}

TEST_F(MeetingRecorderTest, StopsAtThreeHoursThroughTheCoordinatorOrByItself)
{
    // The coordinator's handler is called once and stops the recording itself.
    int handled = 0;
    recorder.onMaxDuration = [&] { ++handled; };
    recorder.showElapsed(true); // the menu shows the countdown
    startRecording();
    advance(10500s);
    EXPECT_EQ(recorder.minutesUntilAutoStop(), 5);
    advance(299750ms);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(recorder.minutesUntilAutoStop(), 1);
    advance(250ms);
    EXPECT_EQ(handled, 1);
    advance(10s);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(recorder.state(), MeetingRecorder::State::recording);
    recorder.stop();

    // Without a handler it stops itself; takes that add up past the limit between two
    // ticks are handed over as exactly three hours. The menu is closed: the slow
    // clock still stops on the first tick past the limit.
    recorder.showElapsed(false);
    recorder.onMaxDuration = nullptr;
    startRecording();
    const QUuid id = recorder.recordingId();
    advance(100100ms);
    recorder.pause();
    advance(99950ms);
    ASSERT_TRUE(awaitTask(recorder.resume()).ok());
    advance(10699900ms);
    EXPECT_EQ(recorder.state(), MeetingRecorder::State::recording);
    advance(250ms);
    EXPECT_EQ(recorder.state(), MeetingRecorder::State::idle);
    ASSERT_TRUE(eventually([&] { return queue.recording(id) && queue.recording(id)->finished; }));
    EXPECT_EQ(queue.recording(id)->durationMs, 10800000);
    const auto logs = reporter.logs();
    const auto stopped = std::count_if(logs.begin(), logs.end(), [](const auto &r) {
        return r.message == "recording stopped at the maximum duration" && r.attributes.value("takes") == 2;
    });
    EXPECT_EQ(stopped, 1);
}

TEST_F(MeetingRecorderTest, TheClockTicksSlowlyWhileTheMenuIsClosedAndIsCurrentTheMomentItOpens)
{
    startRecording();
    QSignalSpy ticks(&recorder, &MeetingRecorder::elapsedChanged);
    // Closed: about a tick a second (the housekeeping's ticks included), never far behind.
    advance(10s);
    EXPECT_LE(ticks.count(), 10);
    EXPECT_GE(recorder.elapsed(), 9.0);

    // The menu opens between two slow ticks: its clock reads the time at once, then
    // follows every tick.
    advance(500ms);
    LevelThrottle menu;
    menu.setRecorder(&recorder);
    EXPECT_DOUBLE_EQ(recorder.elapsed(), 10.5);
    ticks.clear();
    advance(1s);
    EXPECT_EQ(ticks.count(), 4);
    EXPECT_DOUBLE_EQ(recorder.elapsed(), 11.5);

    // Closed again: slow once more; opened again: current again.
    menu.setActive(false);
    ticks.clear();
    advance(10s);
    EXPECT_LE(ticks.count(), 11);
    advance(300ms);
    menu.setActive(true);
    EXPECT_DOUBLE_EQ(recorder.elapsed(), 21.8);
    recorder.stop();
}

TEST_F(MeetingRecorderTest, AFailingMicrophoneIsTriedAgainWithGrowingPausesWhileTheRecordingGoesOn)
{
    startRecording();
    // The user's microphone becomes one the server does not have (yet).
    audio.set(devices({"mic", "ghost"}, "ghost"));
    // An attempt runs on the audio-control queue and takes milliseconds: one that is
    // due shows within the wait, one that is not stays away.
    auto settled = [&](int failures) {
        QTest::qWait(100);
        return QTest::qWaitFor([&] { return failedStarts == failures; }, 5000) && failedStarts == failures;
    };
    // The change reached the recorder, which waits before its first attempt.
    ASSERT_TRUE(eventually([&] { return logged("input devices changed, switching microphone") > 0; }));
    const int switches = logged("input devices changed, switching microphone");
    ASSERT_TRUE(settled(0));

    // Attempts 1 s after the change, then 1, 2, 3 s apart.
    const std::chrono::milliseconds waits[] = {1000ms, 1000ms, 2000ms};
    for (int attempt = 1; attempt <= 3; ++attempt) {
        advance(waits[attempt - 1] - 1ms);
        ASSERT_TRUE(settled(attempt - 1)) << "attempt " << attempt << " came early";
        advance(1ms);
        ASSERT_TRUE(settled(attempt)) << "attempt " << attempt;
        EXPECT_EQ(
            recorder.microphoneWarning(),
            "The microphone isn't available. The meeting audio is still being recorded; trying the microphone again.");
        EXPECT_EQ(recorder.state(), MeetingRecorder::State::recording);
        EXPECT_EQ(recorder.microphoneLevel(), 0.0f);
    }

    // It is back before the fourth attempt, 3 s after the third.
    const QString module =
        pactl({"load-module", "module-remap-source", "master=micfeed.monitor", "source_name=ghost", "channels=1"});
    ASSERT_FALSE(module.isEmpty());
    advance(2999ms);
    EXPECT_FALSE(recorder.microphoneWarning().isEmpty());
    advance(1ms);
    ASSERT_TRUE(eventually([&] { return recorder.microphoneWarning().isEmpty(); }));
    EXPECT_EQ(failedStarts, 3);
    EXPECT_EQ(recorder.microphone().device(), "ghost");

    // One error report for the take however often it failed, and one note of the return.
    ASSERT_EQ(reporter.captures().size(), 1);
    EXPECT_EQ(reporter.captures().first().scope.contexts.value("brevanto").value("action"),
              "restart microphone after a device change");
    const auto logs = reporter.logs();
    const auto back = std::find_if(logs.begin(), logs.end(),
                                   [](const auto &r) { return r.message == "microphone back after a device change"; });
    ASSERT_NE(back, logs.end());
    EXPECT_EQ(back->attributes.value("attempts"), 4);

    // Plugging in another device changes nothing while the chosen one stays.
    const int restartsBefore = logged("microphone configuration changed");
    audio.set(devices({"mic", "ghost", "usb"}, "ghost"));
    ASSERT_TRUE(
        eventually([&] { return recorder.microphone().device() == "ghost" && audio.snapshot()->sourceNamed("usb"); }));
    advance(5s);
    EXPECT_EQ(logged("microphone configuration changed"), restartsBefore) << "no restart was asked for";
    EXPECT_EQ(logged("input devices changed, switching microphone"), switches);
    EXPECT_TRUE(settled(3));
    recorder.stop();
    pactl({"unload-module", module});
}

TEST_F(MeetingRecorderTest, SeparateTracksCancelEchoOnlyWhenTheOutputIsALoudspeaker)
{

    UserDefaults::setValue(QStringLiteral("betaSeparateTracks"), true);
    audio.set(devices({"mic"}, "mic", "speaker", "bluetooth"));
    startRecording();
    EXPECT_TRUE(recorder.separateTracks());
    EXPECT_FALSE(recorder.microphone().voiceProcessing());
    EXPECT_EQ(recorder.currentRecording()->channels, QString("room_remote"));

    // The headphones come off the same output: the housekeeping notices within 5 s,
    // and the microphone is restarted with echo cancellation 1 s later.
    audio.set(devices({"mic"}, "mic", "speaker"));
    ASSERT_TRUE(eventually([&] { return audio.snapshot()->sinkNamed("speaker")->bus.isEmpty(); }));
    advance(4750ms);
    EXPECT_TRUE(recorder.microphone().voiceProcessing());
    advance(1s);
    ASSERT_TRUE(
        eventually([&] { return recorder.microphone().formatDescription() == "1ch 48000Hz voice processing"; }));

    // While paused only the setting changes; the next take uses it.
    recorder.pause();
    audio.set(devices({"mic"}, "mic", "speaker", "bluetooth"));
    ASSERT_TRUE(eventually([&] { return audio.snapshot()->sinkNamed("speaker")->bus == "bluetooth"; }));
    advance(5s);
    EXPECT_FALSE(recorder.microphone().voiceProcessing());
    ASSERT_TRUE(awaitTask(recorder.resume()).ok());
    EXPECT_EQ(recorder.microphone().formatDescription(), "1ch 48000Hz");
    recorder.stop();

    // Mixed into one channel there is no echo to cancel and no channel layout.
    UserDefaults::setValue(QStringLiteral("betaSeparateTracks"), false);
    audio.set(devices({"mic"}, "mic", "speaker"));
    startRecording();
    EXPECT_FALSE(recorder.microphone().voiceProcessing());
    EXPECT_FALSE(recorder.currentRecording()->channels.has_value());
    recorder.stop();
}

TEST_F(MeetingRecorderTest, LevelsReachTheMainThreadOnlyWhileAMeterShowsThem)
{
    // A tone plays on the speaker, which the capture of everything played hears.
    StandInCallApp player(StandInCallApp::Kind::zoom);
    player.playTone(1000, 30);
    startRecording();
    QSignalSpy posted(&recorder, &MeetingRecorder::systemLevelChanged);

    // Nothing shows the levels yet (the menu is closed): none are posted.
    ASSERT_TRUE(eventually([&] { return systemTapStarted.load(); }));
    QTest::qWait(500); // five level reports of audio
    EXPECT_EQ(posted.count(), 0);

    // The menu opens with its meter: the level follows the tone.
    LevelThrottle meter;
    meter.setRecorder(&recorder);
    ASSERT_TRUE(eventually([&] { return meter.systemLevel() > 0; }));

    // It closes: the level reads silence at once, and no more arrive.
    meter.setActive(false);
    EXPECT_EQ(recorder.systemLevel(), 0.0f);
    posted.clear();
    QTest::qWait(500);
    EXPECT_EQ(posted.count(), 0);

    // Open again, the meter starts from silence and follows the tone once more.
    meter.setActive(true);
    EXPECT_EQ(meter.systemLevel(), 0.0f);
    ASSERT_TRUE(eventually([&] { return meter.systemLevel() > 0; }));
    recorder.stop();
}

TEST_F(MeetingRecorderTest, NoMicrophoneAtAllRefusesTheStartAndNobodySignedInDoesNothing)
{
    audio.set(devices({}, ""));
    auto refused = awaitTask(recorder.start(QStringLiteral("auto"), std::nullopt, std::nullopt));
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(recorder.state(), MeetingRecorder::State::idle);
    EXPECT_TRUE(queue.recordings().isEmpty());

    audio.set(devices({"mic"}, "mic"));
    queue.setUserId({});
    EXPECT_TRUE(awaitTask(recorder.start(QStringLiteral("auto"), std::nullopt, std::nullopt)).ok());
    EXPECT_EQ(recorder.state(), MeetingRecorder::State::idle);
    EXPECT_TRUE(queue.recordings().isEmpty());
}

TEST_F(MeetingRecorderTest, AQuietCallIsNotBlockedCallAudioButACallCaptureThatDeliversNothingIs)
{
    // The recorder believes Zoom plays; the server decides what its capture delivers.
    StandInCallApp zoom(StandInCallApp::Kind::zoom);
    AudioSnapshot s = devices({"mic"}, "mic");
    AudioStream call;
    call.index = 7;
    call.pid = 4242;
    call.binary = "zoom";
    call.appName = "ZOOM VoiceEngine";
    call.device = s.sinks.first().index;
    s.streams = {call};
    audio.set(s);
    startRecording(CallApp::zoom);
    ASSERT_TRUE(eventually([&] { return systemTapStarted.load(); }));

    // Nothing of Zoom plays on the server: its capture delivers nothing at all. That
    // is blocked call audio once it has lasted 15 s, at the housekeeping (every 5 s,
    // from 4.75 s on) that sees it.
    advance(14750ms);
    EXPECT_FALSE(recorder.systemAudioBlocked());
    advance(5s);
    EXPECT_TRUE(recorder.systemAudioBlocked());

    // Zoom's stream comes, but nobody speaks: digital silence, delivered as zeros. The
    // flag clears at the next housekeeping after the capture delivers...
    zoom.playSilence(40);
    ASSERT_TRUE(eventually(
        [&] {
            advance(250ms);
            return !recorder.systemAudioBlocked();
        },
        10000));
    // ... and stays clear for the whole quiet call, past the 15 s the silence monitor
    // needs to call the call audio silent (audio time: the zeros must really play).
    // The recorder's clock keeps pace with the real one meanwhile.
    QElapsedTimer real;
    real.start();
    qint64 paced = 0;
    bool blockedOnce = false;
    auto keepPace = [&] {
        for (; real.elapsed() - paced >= 250; paced += 250)
            advance(250ms);
        blockedOnce = blockedOnce || recorder.systemAudioBlocked();
    };
    ASSERT_TRUE(eventually(
        [&] {
            keepPace();
            return systemAudioSilent.load();
        },
        30000))
        << "the call audio never counted as silent";
    const qint64 silentAt = real.elapsed();
    eventually([&] {
        keepPace();
        return real.elapsed() > silentAt + 1000;
    });
    EXPECT_FALSE(blockedOnce);
    EXPECT_FALSE(recorder.systemAudioBlocked());
    recorder.stop();
}

// The disk fills up during a meeting: the recorder pauses and says why, and a
// resume once space is freed records on into the next take.
TEST_F(MeetingRecorderTest, AFullDiskPausesWithItsReasonAndAResumeAfterFreeingSpaceRecordsOn)
{
    SmallDisk disk(1024);
    SMALL_DISK_OR_SKIP(disk);
    UploadQueue onDisk{UploadQueue::Options{disk.path(), nullptr, &network, &clock}};
    onDisk.setUserId(QStringLiteral("user-1"));
    MeetingRecorder recorderOnDisk{&onDisk, MeetingRecorder::Options{&clock, &audio, &inhibitor}};
    QSignalSpy errors(&recorderOnDisk, &MeetingRecorder::errorMessageChanged);
    // A tone in the call audio: silence encodes to a few bytes a second, which
    // would take long to need a page the full disk no longer has.
    StandInCallApp player(StandInCallApp::Kind::zoom);
    player.playTone(1000, 30);

    auto started = awaitTask(recorderOnDisk.start(QStringLiteral("auto"), std::nullopt, std::nullopt));
    ASSERT_TRUE(started.ok()) << started.errorText();
    const QDir folder(RecordingFolder::path(onDisk.root(), recorderOnDisk.recordingId()));
    // Bytes in the files of a take, finished or still being written.
    auto bytesOfTake = [&](int take) {
        qint64 bytes = 0;
        for (const QFileInfo &file : folder.entryInfoList({QStringLiteral("take-%1-*").arg(take)}, QDir::Files))
            bytes += file.size();
        return bytes;
    };
    ASSERT_TRUE(eventually([&] { return bytesOfTake(0) > 0; })) << "no audio reached the disk";

    disk.fill();
    ASSERT_TRUE(eventually([&] { return recorderOnDisk.state() == MeetingRecorder::State::paused; }));
    EXPECT_EQ(recorderOnDisk.errorMessage(),
              "The audio couldn't be saved. Is the disk full? Free up space and resume.");
    EXPECT_EQ(errors.size(), 1);
    const auto logs = reporter.logs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const auto &r) {
        return r.message == "audio chunk couldn't be written" && r.attributes.value("take") == 0;
    }));
    EXPECT_EQ(onDisk.activeRecordingId(), recorderOnDisk.recordingId()) << "the recording goes on after a pause";

    disk.release();
    auto resumed = awaitTask(recorderOnDisk.resume());
    ASSERT_TRUE(resumed.ok()) << resumed.errorText();
    EXPECT_EQ(recorderOnDisk.state(), MeetingRecorder::State::recording);
    EXPECT_EQ(recorderOnDisk.take(), 1);
    EXPECT_EQ(recorderOnDisk.errorMessage(), QString());
    ASSERT_TRUE(eventually([&] { return bytesOfTake(1) > 0; })) << "the next take wrote nothing";
    EXPECT_EQ(recorderOnDisk.state(), MeetingRecorder::State::recording);

    const QUuid id = recorderOnDisk.recordingId();
    recorderOnDisk.stop();
    ASSERT_TRUE(eventually([&] { return onDisk.recording(id) && onDisk.recording(id)->finished; }));
}
