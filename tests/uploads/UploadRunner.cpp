// upload_runner <recordings folder> <base URL> <session file>: runs the upload
// queue the way the app does, over the given folder against the given service,
// until every recording there is gone; then exits 0. The fault run starts it,
// kills it and starts it again. Retry waits run 200 times faster than real time;
// the periodic kick stands in for the app's own (a wake, the app becoming active).
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>
#include <QCoro/QCoroTimer>
#include <cstdio>

#include "UploadSession.h"
#include "platform/Clock.h"
#include "platform/NetworkMonitor.h"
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

class SteadyNetwork final : public NetworkMonitor
{
public:
    Path current() const override { return {}; }
};

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevanto"));
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: upload_runner <recordings folder> <base URL> <session file>\n");
        return 2;
    }
    QFile sessionFile(args[3]);
    if (!sessionFile.open(QIODevice::ReadOnly))
        return 2;
    const QJsonObject auth = QJsonDocument::fromJson(sessionFile.readAll()).object();

    UploadSession session(QUrl(args[2]), auth);
    FastClock clock;
    SteadyNetwork network;
    UploadQueue queue({.root = args[1], .api = session.client(), .monitor = &network, .clock = &clock,
                       .requestTimeoutMs = 400});
    if (!queue.ownsRecordings())
        return 3;
    std::printf("loaded %d\n", int(queue.recordings().size()));
    std::fflush(stdout);
    queue.setUserId(auth.value(u"user").toObject().value(u"id").toString());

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
