// Starting the upload queue over many kept recordings: the time from construction
// to a loaded list, for 1,000 and for 10,000 recordings (finished ones, each with
// its manifest and a few chunk files, as a long offline spell leaves them); and
// one upload pass over the 10,000 when none of them is the signed-in user's, the
// work every finished chunk's kick costs before any request.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <cstdio>

#include "platform/NetworkMonitor.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"

namespace {

class SteadyNetwork final : public NetworkMonitor
{
public:
    Path current() const override { return {}; }
};

void fill(const QString &root, int count)
{
    const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), QTimeZone::utc());
    const QByteArray chunk(2048, 'x');
    for (int i = 0; i < count; ++i) {
        LocalRecording r;
        r.id = QUuid::createUuid();
        r.userId = QStringLiteral("user-%1").arg(i % 3);
        r.title = QStringLiteral("Weekly planning %1").arg(i);
        r.titleSource = QStringLiteral("default");
        r.language = QStringLiteral("auto");
        r.createdAt = start.addSecs(qint64(count - i) * 3600);
        r.meetingId = QStringLiteral("mtg-%1").arg(i);
        r.finished = true;
        r.durationMs = 1800000;
        for (int seq = 0; seq < 20; ++seq)
            r.uploaded.insert(LocalRecording::chunkKey(0, seq));
        const QString folder = RecordingFolder::path(root, r.id);
        QDir().mkpath(folder);
        r.save(root);
        for (int seq = 0; seq < 3; ++seq) {
            QFile file(folder + u'/' + ChunkFile::fileName(0, 20 + seq));
            if (file.open(QIODevice::WriteOnly))
                file.write(chunk);
        }
    }
}

double loadMs(const QString &root)
{
    SteadyNetwork network;
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        UploadQueue queue({.root = root, .monitor = &network});
        runs.push_back(timer.nsecsElapsed() / 1e6);
        if (queue.recordings().isEmpty())
            std::fprintf(stderr, "nothing loaded from %s\n", qPrintable(root));
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// The median time of an upload pass that finds nothing to send.
double passMs(const QString &root)
{
    SteadyNetwork network;
    UploadQueue queue({.root = root, .monitor = &network});
    QCoreApplication::processEvents();                          // the first network path
    queue.setUserId(QStringLiteral("user-without-recordings")); // the first pass
    std::vector<double> runs;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer timer;
        timer.start();
        queue.kick(); // nothing waits, so the pass ends before kick returns
        runs.push_back(timer.nsecsElapsed() / 1e6);
        if (queue.isRunning())
            std::fprintf(stderr, "the pass did not end at once\n");
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevanto"));
    QTemporaryDir small, large;
    fill(small.path(), 1000);
    fill(large.path(), 10000);
    const double ms1000 = loadMs(small.path());
    const double ms10000 = loadMs(large.path());
    const double pass = passMs(large.path());
    std::printf("load: %.0f ms for 1000, %.0f ms for 10000, %.1f ms per upload pass with 10000 kept recordings\n",
                ms1000, ms10000, pass);
    return 0;
}
