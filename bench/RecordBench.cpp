// bench_record: the cost of recording a meeting on the real sound server and the
// time from the stop to the meeting finalized on the loopback stand-in service.
// Records the microphone (a tone into "micfeed") and a stand-in Zoom (another tone)
// for BENCH_SECONDS (60) seconds, mixed into one channel as users record by default.
// Over the same seconds a reference chain records the same two sources with the
// stock tools (parecord of the microphone and of the speaker's monitor, mixed and
// encoded to 10-second AAC files at the same rate by the ffmpeg CLI), so the
// figure reads against what the plain job costs on this machine.
// Last line: "record: <percent>% of a core, <ms> ms stop to finalized (<ratio> x reference)".
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "StandinMeetings.h"
#include "StandinService.h"
#include "platform/AudioSystem.h"
#include "platform/NetworkMonitor.h"
#include "recording/MeetingRecorder.h"
#include "support/StandInCallApp.h"
#include "uploads/UploadQueue.h"
#include "uploads/UploadSession.h"

namespace {

using bench::SteadyNetwork;
using bench::waitUntil;

// parecord of the microphone and of the speaker's monitor into fifos, ffmpeg mixing
// both and writing 10-second AAC files, as the recorder does.
class ReferenceChain
{
public:
    explicit ReferenceChain(const QString &dir)
    {
        const QString script = QStringLiteral(
            "cd \"$1\" && mkfifo mic.raw call.raw || exit 1\n"
            "raw='--raw --format=s16le --rate=48000 --channels=1'\n"
            "parecord $raw -d @DEFAULT_SOURCE@ > mic.raw & echo $!\n"
            "parecord $raw -d @DEFAULT_MONITOR@ > call.raw & echo $!\n"
            "ffmpeg -nostdin -loglevel error -f s16le -ar 48000 -ac 1 -i mic.raw -f s16le -ar 48000 -ac 1 -i call.raw "
            "-filter_complex amix=inputs=2:normalize=0 -c:a aac -b:a 64k -f segment -segment_time 10 ref%03d.m4a & echo $!\n"
            "wait\n");
        m_shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), script, QStringLiteral("reference"), dir});
        m_shell.waitForStarted();
        while (m_pids.size() < 3 && m_shell.waitForReadyRead(5000)) {
            while (m_shell.canReadLine())
                m_pids.push_back(pid_t(m_shell.readLine().trimmed().toInt()));
        }
    }
    ~ReferenceChain() { stop(); }

    bool running() const { return m_pids.size() == 3; }

    // CPU time of its three processes so far.
    double cpuSeconds() const
    {
        double total = 0;
        for (pid_t pid : m_pids)
            total += bench::cpuSecondsOf(pid);
        return total;
    }

    // The captures end, ffmpeg sees both inputs close and finishes its last file.
    void stop()
    {
        if (m_pids.size() >= 2) {
            ::kill(m_pids[0], SIGTERM);
            ::kill(m_pids[1], SIGTERM);
        }
        m_pids.clear();
        if (!m_shell.waitForFinished(10000))
            m_shell.kill();
        m_shell.waitForFinished();
    }

private:
    QProcess m_shell;
    std::vector<pid_t> m_pids;
};

QCoro::Task<int> run(int seconds)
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
        std::fprintf(stderr, "the reference chain (parecord, ffmpeg) did not start\n");
        co_return 1;
    }
    const bench::CpuMeter own;
    const bench::CpuMeter referenceMeter([&reference] { return reference.cpuSeconds(); });
    co_await QCoro::sleepFor(std::chrono::seconds(seconds));
    const double percent = own.percent();
    const double referencePercent = referenceMeter.percent();
    reference.stop();
    const int referenceFiles = int(QDir(referenceDir.path()).entryList({QStringLiteral("ref*.m4a")}).size());

    auto &meetings = standin.part<StandinMeetings>();
    QElapsedTimer stopToFinal;
    stopToFinal.start();
    recorder.stop();
    auto finalized = waitUntil([&] {
        return meetings.meetings.size() == 1 && !meetings.meetings.begin()->recording;
    });
    co_await std::move(finalized);
    const qint64 ms = stopToFinal.elapsed();
    voice.kill();
    voice.waitForFinished();

    std::printf("chunks received: %d\n", int(meetings.meetings.begin()->chunks.size()));
    std::printf("reference: %.2f%% of a core, %d files\n", referencePercent, referenceFiles);
    std::printf("record: %.2f%% of a core, %lld ms stop to finalized (%.2f x reference)\n", percent, (long long)ms,
                referencePercent > 0 ? percent / referencePercent : 0.0);
    std::fflush(stdout);
    co_return 0;
}

QCoro::Task<> main(int seconds)
{
    const int code = co_await run(seconds);
    QCoreApplication::exit(code);
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevanto"));
    const int seconds = qEnvironmentVariableIntValue("BENCH_SECONDS") > 0 ? qEnvironmentVariableIntValue("BENCH_SECONDS") : 60;
    auto task = main(seconds);
    return app.exec();
}
