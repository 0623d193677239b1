#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/AudioSystem.h"
#include "platform/PropertyListener.h"
#include "platform/PulseAudioSystem.h"
#include "recording/CallApp.h"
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
        stream(5, D::record, 2),         // records a monitor: not input
        stream(5, D::playback, 0, true), // paused playback: not output
        named,                           // a second process, output
        stream(7, D::record, 1),         // same process, input
        stream(9, D::record, 1, true),   // paused recording
        stream(11, D::record, 99),       // a source the snapshot does not know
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

TEST(AudioSnapshot, StreamsWithoutAProcessIdAreKeptAndOnlyOurOwnPropertyLeavesOneOut)
{
    using D = AudioStream::Direction;
    struct Case
    {
        QList<std::pair<const char *, const char *>> properties;
        D direction;
        bool listed;
        int pid;
    };
    const Case cases[] = {
        // 0: a PulseAudio client names its process.
        {{{"application.process.id", "4242"},
          {"application.process.binary", "zoom"},
          {"application.name", "ZOOM VoiceEngine"}},
         D::playback,
         true,
         4242},
        // 1: its microphone stream: the same process.
        {{{"application.process.id", "4242"}, {"application.process.binary", "zoom"}}, D::record, true, 4242},
        // 2: a native PipeWire client (pw-play, Zoom on PipeWire) names none.
        {{{"application.process.binary", "zoom"}, {"application.name", "ZOOM VoiceEngine"}}, D::playback, true, -1},
        // 3: a second stream of it: one process with the first.
        {{{"application.process.binary", "zoom"}, {"application.name", "ZOOM VoiceEngine"}}, D::record, true, -1},
        // 4: PipeWire's peer pid of a pulse client is pipewire-pulse: never the client's process.
        {{{"pipewire.sec.pid", "777"}, {"application.process.binary", "firefox"}, {"application.name", "Firefox"}},
         D::playback,
         true,
         -1},
        // 5: ... not even beside the client's own.
        {{{"application.process.id", "5150"}, {"pipewire.sec.pid", "777"}, {"application.name", "Chromium"}},
         D::playback,
         true,
         5150},
        // 6: an empty or broken id is none.
        {{{"application.process.id", ""}, {"application.name", "Firefox"}}, D::playback, true, -1},
        {{{"application.process.id", "x1"}, {"application.process.binary", "teams"}}, D::playback, true, -1},
        // 8: a stream that only calls itself Brevanto is somebody else's.
        {{{"application.name", "Brevanto"}, {"application.id", "digital.ozr.brevanto"}}, D::playback, true, -1},
        // 9: our own property leaves a stream out, whatever else it says.
        {{{"brevanto.own", "1"}, {"application.process.id", "4242"}, {"application.process.binary", "zoom"}},
         D::record,
         false,
         0},
        // 10: the server's own (a loopback, the remapped microphone) say nothing of a process.
        {{{"media.name", "Loopback"}, {"pipewire.sec.pid", "777"}}, D::record, false, 0},
    };
    AudioSnapshot snapshot;
    AudioDevice mic;
    mic.index = 1;
    snapshot.sources = {mic};
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        pa_proplist *props = pa_proplist_new();
        for (const auto &[key, value] : c.properties)
            pa_proplist_sets(props, key, value);
        const auto s = clientStream(i, c.direction, c.direction == D::record ? 1 : 0, false, props, spec);
        pa_proplist_free(props);
        ASSERT_EQ(s.has_value(), c.listed) << "case " << i;
        if (!s)
            continue;
        EXPECT_EQ(s->pid, c.pid) << "case " << i;
        snapshot.streams.append(*s);
    }
    EXPECT_EQ(snapshot.streams[8].appId, "digital.ozr.brevanto");

    snapshot.buildProcesses([](int) { return QString(); }, [](int) { return QString(); });
    ASSERT_EQ(snapshot.processes.size(), 7);
    const AudioProcess &zoom = snapshot.processes[0];
    EXPECT_EQ(zoom.pid, 4242);
    EXPECT_TRUE(zoom.isRunningOutput);
    EXPECT_TRUE(zoom.isRunningInput);
    // The native client: one process of its two streams, known by binary and name.
    const AudioProcess &native = snapshot.processes[1];
    EXPECT_EQ(native.pid, 0);
    EXPECT_EQ(native.binary, "zoom");
    EXPECT_EQ(native.name, "ZOOM VoiceEngine");
    EXPECT_TRUE(native.isRunningOutput);
    EXPECT_TRUE(native.isRunningInput);
    EXPECT_TRUE(CallApp(CallApp::zoom).matches(native));
    EXPECT_EQ(snapshot.processes[2].name, "Firefox");
    EXPECT_EQ(snapshot.processes[2].pid, 0);
    EXPECT_EQ(snapshot.processes[3].pid, 5150);
    // Pidless streams that differ in binary or name stay apart.
    EXPECT_EQ(snapshot.processes[4].name, "Firefox");
    EXPECT_EQ(snapshot.processes[4].binary, "");
    EXPECT_EQ(snapshot.processes[5].binary, "teams");
    EXPECT_EQ(snapshot.processes[6].name, "Brevanto");
}

TEST(AudioSystem, ListenersHearOnlyRealChangesAndStopWhenDropped)
{
    FakeAudioSystem audio;
    int devices = 0, processes = 0, other = 0;
    auto devicesListener =
        std::make_unique<PropertyListener>(&audio, AudioSystem::Property::devices, [&] { ++devices; });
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
                                 && find(monitorRecorder.processId()),
                             5000);
    const AudioProcess rec = *find(recorder.processId());
    EXPECT_EQ(rec.binary, "zoom");
    EXPECT_TRUE(rec.path.endsWith("/pacat")) << rec.path.toStdString(); // parecord is pacat
    EXPECT_FALSE(find(monitorRecorder.processId())->isRunningInput);    // a monitor is no microphone

    // The server's own streams (the remapped microphone reads its feed) carry no process.
    for (const AudioStream &s : audio->snapshot()->streams)
        EXPECT_GT(s.pid, 0);

    recorder.kill();
    monitorRecorder.kill();
    recorder.waitForFinished();
    monitorRecorder.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!find(recorder.processId()), 5000);
}
