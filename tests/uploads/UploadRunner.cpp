// upload_runner <recordings folder> <base URL> <session file>: runs the upload
// queue the way the app does, over the given folder against the given service,
// until every recording there is gone; then exits 0. The fault run starts it,
// kills it and starts it again. Retry waits run 200 times faster than real time;
// the periodic kick stands in for the app's own (a wake, the app becoming active).
#include <QCoreApplication>
#include <QTimer>
#include <QCoro/QCoroTimer>
#include <cstdio>

#include "UploadSession.h"
#include "platform/Clock.h"
#include "support/FakeNetworkMonitor.h"
#include "uploads/UploadQueue.h"

namespace {

class FastClock final : public Clock
{
public:
    std::chrono::milliseconds monotonicNow() const override { return Clock::system()->monotonicNow(); }
    QDateTime wallNow() const override { return Clock::system()->wallNow(); }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override
    {
        co_await QCoro::sleepFor(std::max(duration / 200, std::chrono::milliseconds(1)));
    }
};

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevanto"));
    const auto run = RunnerArguments::read(app.arguments());
    if (!run)
        return 2;
    UploadSession session(run->baseURL, run->auth);
    FastClock clock;
    FakeNetworkMonitor network;
    UploadQueue queue(
        {.root = run->folder, .api = session.client(), .monitor = &network, .clock = &clock, .requestTimeoutMs = 400});
    if (!queue.ownsRecordings())
        return 3;
    std::printf("loaded %d\n", int(queue.recordings().size()));
    std::fflush(stdout);
    queue.setUserId(run->userId());

    QTimer nudge;
    QObject::connect(&nudge, &QTimer::timeout, &queue, [&] {
        if (queue.recordings().isEmpty() && !queue.isRunning()) {
            app.quit();
            return;
        }
        queue.kick();
    });
    nudge.start(100);
    return app.exec();
}
