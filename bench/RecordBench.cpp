// bench_record: the cost of recording a meeting on the real sound server and the
// time from the stop to the meeting finalized on the loopback stand-in service.
// Records the microphone (a tone into "micfeed") and a stand-in Zoom (another tone)
// for BENCH_SECONDS (60) seconds, mixed into one channel as users record by default.
// Last line: "record: <percent>% of a core, <ms> ms stop to finalized".
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

#include "StandinMeetings.h"
#include "StandinService.h"
#include "platform/AudioSystem.h"
#include "platform/NetworkMonitor.h"
#include "recording/MeetingRecorder.h"
#include "support/StandInCallApp.h"
#include "uploads/UploadQueue.h"
#include "uploads/UploadSession.h"

namespace {

class SteadyNetwork final : public NetworkMonitor
{
public:
    Path current() const override { return {}; }
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QCoro::Task<> waitUntil(std::function<bool()> condition)
{
    while (!condition())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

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
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    co_await QCoro::sleepFor(std::chrono::seconds(seconds));
    const double cpu = cpuSeconds() - cpuBefore;
    const double percent = 100.0 * cpu / (double(wall.elapsed()) / 1000.0);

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
    std::printf("record: %.2f%% of a core, %lld ms stop to finalized\n", percent, (long long)ms);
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
