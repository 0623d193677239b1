#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/AudioSystem.h"
#include "platform/PropertyListener.h"
#include "support/FakeAudioSystem.h"

namespace {

AudioStream stream(int pid, AudioStream::Direction dir, uint32_t device, bool corked = false)
{
    AudioStream s;
    s.pid = pid;
    s.direction = dir;
    s.device = device;
    s.corked = corked;
    return s;
}

}

TEST(AudioSnapshot, GroupsStreamsIntoProcesses)
{
    using D = AudioStream::Direction;
    AudioSnapshot s;
    AudioDevice mic;
    mic.index = 1;
    AudioDevice monitor;
    monitor.index = 2;
    monitor.isMonitor = true;
    s.sources = {mic, monitor};

    AudioStream named = stream(7, D::playback, 0);
    named.appId = "us.zoom.Zoom";
    named.binary = "zoom";
    s.streams = {
        stream(5, D::record, 2),             // records a monitor: not input
        stream(5, D::playback, 0, true),     // paused playback: not output
        named,                               // a second process, output
        stream(7, D::record, 1),             // same process, input
        stream(9, D::record, 1, true),       // paused recording
        stream(11, D::record, 99),           // a source the snapshot does not know
    };
    s.buildProcesses([](int pid) { return pid == 7 ? QStringLiteral("/opt/zoom/zoom") : QString(); },
                     [](int) { return QString(); });

    ASSERT_EQ(s.processes.size(), 4);
    EXPECT_EQ(s.processes[0].pid, 5);
    EXPECT_FALSE(s.processes[0].isRunningInput);
    EXPECT_FALSE(s.processes[0].isRunningOutput);
    EXPECT_EQ(s.processes[1].pid, 7);
    EXPECT_TRUE(s.processes[1].isRunningInput);
    EXPECT_TRUE(s.processes[1].isRunningOutput);
    EXPECT_EQ(s.processes[1].bundleID, "us.zoom.Zoom");
    EXPECT_EQ(s.processes[1].path, "/opt/zoom/zoom");
    EXPECT_FALSE(s.processes[2].isRunningInput);
    EXPECT_FALSE(s.processes[3].isRunningInput);
}

TEST(AudioSystem, ListenersHearOnlyRealChangesAndStopWhenDropped)
{
    FakeAudioSystem audio;
    int devices = 0, processes = 0, other = 0;
    auto devicesListener = std::make_unique<PropertyListener>(&audio, AudioSystem::Property::devices, [&] { ++devices; });
    PropertyListener processesListener(&audio, AudioSystem::Property::processes, [&] { ++processes; });
    PropertyListener second(&audio, AudioSystem::Property::devices, [&] { ++other; });

    AudioSnapshot s;
    AudioDevice mic;
    mic.index = 1;
    mic.name = "mic";
    s.sources = {mic};
    audio.set(s);
    audio.set(s); // the same again: nobody is told
    EXPECT_EQ(devices, 1);
    EXPECT_EQ(processes, 0);

    s.streams = {stream(5, AudioStream::Direction::record, 1)};
    audio.set(s);
    EXPECT_EQ(processes, 1);
    EXPECT_EQ(devices, 1);

    devicesListener.reset();
    s.sources.clear();
    audio.set(s);
    EXPECT_EQ(devices, 1);
    EXPECT_EQ(other, 2);
}

TEST(AudioSystemLive, ProcessesOfRealStreams)
{
    AudioSystem *audio = AudioSystem::shared();
    QTRY_VERIFY_WITH_TIMEOUT(audio->snapshot()->connected, 5000);
    EXPECT_EQ(audio->snapshot()->defaultSource, "mic");
    EXPECT_EQ(audio->snapshot()->defaultSink, "speaker");

    QProcess recorder, monitorRecorder;
    for (QProcess *p : {&recorder, &monitorRecorder})
        p->setStandardOutputFile(QProcess::nullDevice());
    recorder.start("parecord", {"--raw", "-d", "mic", "--property=application.process.binary=zoom"});
    monitorRecorder.start("parecord", {"--raw", "-d", "speaker.monitor"});
    ASSERT_TRUE(recorder.waitForStarted());
    ASSERT_TRUE(monitorRecorder.waitForStarted());

    auto find = [&](qint64 pid) -> std::optional<AudioProcess> {
        for (const AudioProcess &p : audio->runningProcesses()) {
            if (p.pid == pid)
                return p;
        }
        return std::nullopt;
    };
    // PipeWire lists a new record stream corked for a moment before it runs.
    QTRY_VERIFY_WITH_TIMEOUT(find(recorder.processId()) && find(recorder.processId())->isRunningInput
                                 && find(monitorRecorder.processId()), 5000);
    const AudioProcess rec = *find(recorder.processId());
    EXPECT_EQ(rec.binary, "zoom");
    EXPECT_TRUE(rec.path.endsWith("/pacat")) << rec.path.toStdString(); // parecord is pacat
    EXPECT_FALSE(find(monitorRecorder.processId())->isRunningInput); // a monitor is no microphone

    // The server's own streams (the remapped microphone reads its feed) carry no process.
    for (const AudioStream &s : audio->snapshot()->streams)
        EXPECT_GT(s.pid, 0);

    recorder.kill();
    monitorRecorder.kill();
    recorder.waitForFinished();
    monitorRecorder.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!find(recorder.processId()), 5000);
}
