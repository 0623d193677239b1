// scripts/bench detect: the cost of call detection.
//  1. One detector poll over a snapshot of 50 streams from 20 processes (a few of them
//     call applications holding the microphone), averaged over many polls.
//  2. The idle app: the detector waiting on the real audio daemon of the fixtures for
//     60 s (--seconds N to change), measured as the process's CPU time
//     (getrusage) over the window divided by the wall time.
// Last line: "detect: <ms> ms per poll, <percent>% of a core idle".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "recording/CallDetector.h"

#include "BenchSupport.h"

namespace {

class SyntheticAudio final : public AudioSystem
{
public:
    void set(AudioSnapshot s)
    {
        s.connected = true;
        s.buildProcesses([](int pid) { return QStringLiteral("/usr/lib/app-%1/bin/app-%1").arg(pid); },
                         [](int) { return QString(); });
        publish(std::make_shared<AudioSnapshot>(std::move(s)));
    }
};

AudioSnapshot fiftyStreamsOfTwentyProcesses()
{
    AudioSnapshot s;
    AudioDevice mic;
    mic.index = 1;
    mic.name = "mic";
    AudioDevice monitor;
    monitor.index = 2;
    monitor.name = "speaker.monitor";
    monitor.isMonitor = true;
    s.sources = {mic, monitor};
    const char *binaries[] = {"zoom",    "chrome",     "firefox-esr",     "teams-for-linux",
                              "spotify", "mpv",        "pipewire-helper", "electron",
                              "code",    "thunderbird"};
    for (int i = 0; i < 50; ++i) {
        AudioStream st;
        st.index = uint32_t(i);
        st.pid = 1000 + i % 20;
        st.binary = binaries[(i % 20) % 10];
        st.appName = QStringLiteral("App %1").arg(i % 20);
        st.direction = i % 3 == 0 ? AudioStream::Direction::record : AudioStream::Direction::playback;
        st.device = i % 12 == 6 ? 2 : 1; // a few record a monitor
        st.corked = i % 7 == 4;
        s.streams.append(st);
    }
    return s;
}

double perPollMs()
{
    SyntheticAudio audio;
    audio.set(fiftyStreamsOfTwentyProcesses());
    CallDetector detector(&audio, Clock::system());
    for (int i = 0; i < 1000; ++i) // warm up: the first poll logs, later ones find nothing new
        detector.poll();
    const int polls = 20000;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < polls; ++i)
        detector.poll();
    const double ms = double(t.nsecsElapsed()) / 1e6 / polls;
    std::printf("poll over %lld streams of %lld processes: %.4f ms (%d polls); using the microphone: %lld apps\n",
                qlonglong(audio.snapshot()->streams.size()), qlonglong(audio.snapshot()->processes.size()), ms, polls,
                qlonglong(detector.appsUsingMicrophone().size()));

    // Grouping the streams into processes (/proc reads included) runs only when the
    // server reports a change, on the audio thread; shown for completeness.
    AudioSnapshot s = fiftyStreamsOfTwentyProcesses();
    for (AudioStream &st : s.streams)
        st.pid = int(::getpid());
    QElapsedTimer g;
    g.start();
    for (int i = 0; i < 1000; ++i)
        s.buildProcesses();
    std::printf("grouping 50 streams with /proc lookups: %.4f ms per change\n", double(g.nsecsElapsed()) / 1e6 / 1000);
    return ms;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--seconds")
            seconds = QByteArray(argv[i + 1]).toInt();
    }
    const double pollMs = perPollMs();

    // The idle app: wait for the connection, then measure a window of polling.
    AudioSystem *audio = AudioSystem::shared();
    QElapsedTimer wait;
    wait.start();
    while (!audio->snapshot()->connected && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!audio->snapshot()->connected) {
        std::fprintf(stderr, "detect: no audio daemon\n");
        return 1;
    }
    CallDetector detector(audio, Clock::system());
    QElapsedTimer wall;
    double cpuStart = 0;
    QTimer::singleShot(0, [&] {
        cpuStart = bench::cpuSeconds();
        wall.start();
        detector.start();
    });
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = bench::cpuSeconds() - cpuStart;
    const double percent = 100.0 * cpu / (double(wall.elapsed()) / 1000.0);
    std::printf("idle: %.3f s of CPU over %.1f s\n", cpu, double(wall.elapsed()) / 1000.0);
    std::printf("detect: %.4f ms per poll, %.3f%% of a core idle\n", pollMs, percent);
    std::fflush(stdout);
    return 0;
}
