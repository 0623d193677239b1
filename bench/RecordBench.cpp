// bench_record: the cost of recording a meeting on the real sound server and the
// time from the stop to the meeting finalized on the loopback stand-in service.
// Records the microphone (a tone into "micfeed") and a stand-in Zoom (another tone)
// for BENCH_SECONDS (60) seconds, mixed into one channel as users record by default.
// Over the same seconds one ffmpeg command records the same two sources from the
// sound server, mixed and encoded to 10-second AAC files at the same rate, so the
// figure reads against what the plain job costs on this machine. Wakeups are the
// voluntary context switches of all threads, per second.
// With --separate-tracks it records as users who keep separate tracks do: the
// microphone through echo cancellation against the speaker, in its own channel.
// Last line: "record: <percent>% of a core, <n> wakeups/s, <ms> ms stop to finalized (<ratio> x reference)",
// followed by ", separate tracks" in that mode.
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "StandinMeetings.h"
#include "StandinService.h"
#include "platform/AudioSystem.h"
#include "platform/NetworkMonitor.h"
#include "platform/UserDefaults.h"
#include "recording/MeetingRecorder.h"
#include "recording/MicrophoneCapture.h"
#include "support/StandInCallApp.h"
#include "uploads/UploadQueue.h"
#include "uploads/UploadSession.h"

namespace {

using bench::SteadyNetwork;
using bench::waitUntil;

// One ffmpeg command that reads the microphone and the speaker's monitor from the
// sound server, mixes both and writes 10-second AAC files at the recorder's rate:
// the plain job as a user would type it.
class ReferenceChain
{
public:
    explicit ReferenceChain(const QString &dir)
    {
        const QStringList pulse{QStringLiteral("-f"),    QStringLiteral("pulse"),     QStringLiteral("-sample_rate"),
                                QStringLiteral("48000"), QStringLiteral("-channels"), QStringLiteral("1")};
        m_ffmpeg.setWorkingDirectory(dir);
        m_ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_ffmpeg.start(QStringLiteral("ffmpeg"),
                       QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error")}
                           + pulse + QStringList{QStringLiteral("-i"), QStringLiteral("@DEFAULT_SOURCE@")} + pulse
                           + QStringList{QStringLiteral("-i"), QStringLiteral("@DEFAULT_MONITOR@"),
                                         QStringLiteral("-filter_complex"), QStringLiteral("amix=inputs=2:normalize=0"),
                                         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                         QStringLiteral("64k"), QStringLiteral("-f"), QStringLiteral("segment"),
                                         QStringLiteral("-segment_time"), QStringLiteral("10"),
                                         QStringLiteral("ref%03d.m4a")});
        m_ffmpeg.waitForStarted();
    }
    ~ReferenceChain() { stop(); }

    bool running() const { return m_ffmpeg.state() == QProcess::Running; }
    QString pid() const { return QString::number(m_ffmpeg.processId()); }

    // CPU time of the command so far.
    double cpuSeconds() const { return running() ? bench::cpuSecondsOf(pid_t(m_ffmpeg.processId())) : 0; }

    // ffmpeg ends on SIGTERM after finishing its last file.
    void stop()
    {
        if (m_ffmpeg.state() == QProcess::NotRunning)
            return;
        m_ffmpeg.terminate();
        if (!m_ffmpeg.waitForFinished(10000))
            m_ffmpeg.kill();
        m_ffmpeg.waitForFinished();
    }

private:
    QProcess m_ffmpeg;
};

QCoro::Task<int> run(int seconds, bool separateTracks)
{
    const QString userId = QStringLiteral("bench-user");
    StandinService standin;
    standin.listen();
    StandinService::User user;
    user.id = userId;
    user.email = QStringLiteral("bench@example.com");
    standin.addUser(user);
    UploadSession session(standin.baseURL(), standin.authResponse(userId, standin.issueSession(userId)));
    QTemporaryDir root;
    SteadyNetwork network;
    UploadQueue queue({.root = root.path(), .api = session.client(), .monitor = &network});
    queue.setUserId(userId);
    UserDefaults::setValue(QStringLiteral("betaSeparateTracks"), separateTracks);
    MeetingRecorder recorder(&queue);

    AudioSystem *audio = AudioSystem::shared();
    while (!audio->snapshot()->connected)
        co_await qCoro(audio, &AudioSystem::connectedChanged);

    StandInCallApp zoom(StandInCallApp::Kind::zoom);
    zoom.takeMicrophone();
    zoom.playTone(1000, seconds + 10);
    StandInCallApp::writeTone(root.filePath("voice.wav"), 440, seconds + 10);
    QProcess voice;
    voice.start("paplay", {"--latency-msec=40", "-d", "micfeed", root.filePath("voice.wav")});

    auto starting = recorder.start(QStringLiteral("en"), CallApp::zoom, std::nullopt);
    co_await std::move(starting);
    QTemporaryDir referenceDir;
    ReferenceChain reference(referenceDir.path());
    if (!reference.running()) {
        std::fprintf(stderr, "the reference command (ffmpeg) did not start\n");
        co_return 1;
    }
    const bench::CpuMeter own;
    const bench::CpuMeter referenceMeter([&reference] { return reference.cpuSeconds(); });
    const bench::WakeupMeter ownWakeups;
    const bench::WakeupMeter referenceWakeups(reference.pid());
    co_await QCoro::sleepFor(std::chrono::seconds(seconds));
    const double percent = own.percent();
    const QString microphoneFormat = recorder.microphone().formatDescription();
    const double referencePercent = referenceMeter.percent();
    const double wakeups = ownWakeups.perSecond();
    const QString wakeupsByThread = ownWakeups.byThread();
    const double referenceWakeupRate = referenceWakeups.perSecond();
    reference.stop();
    const int referenceFiles = int(QDir(referenceDir.path()).entryList({QStringLiteral("ref*.m4a")}).size());

    auto &meetings = standin.part<StandinMeetings>();
    QElapsedTimer stopToFinal;
    stopToFinal.start();
    recorder.stop();
    auto finalized = waitUntil([&] { return meetings.meetings.size() == 1 && !meetings.meetings.begin()->recording; });
    co_await std::move(finalized);
    const qint64 ms = stopToFinal.elapsed();
    voice.kill();
    voice.waitForFinished();

    std::printf("chunks received: %d\n", int(meetings.meetings.begin()->chunks.size()));
    std::printf("microphone: %s\n", qPrintable(microphoneFormat));
    std::printf("wakeups/s by thread: %s\n", qPrintable(wakeupsByThread));
    std::printf("reference: %.2f%% of a core, %.0f wakeups/s, %d files\n", referencePercent, referenceWakeupRate,
                referenceFiles);
    std::printf("record: %.2f%% of a core, %.0f wakeups/s, %lld ms stop to finalized (%.2f x reference)%s\n", percent,
                wakeups, (long long)ms, referencePercent > 0 ? percent / referencePercent : 0.0,
                separateTracks ? ", separate tracks" : "");
    std::fflush(stdout);
    co_return 0;
}

QCoro::Task<> main(int seconds, bool separateTracks)
{
    const int code = co_await run(seconds, separateTracks);
    QCoreApplication::exit(code);
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevanto"));
    const int seconds =
        qEnvironmentVariableIntValue("BENCH_SECONDS") > 0 ? qEnvironmentVariableIntValue("BENCH_SECONDS") : 60;
    const bool separateTracks = app.arguments().contains(QStringLiteral("--separate-tracks"));
    auto task = main(seconds, separateTracks);
    return app.exec();
}
