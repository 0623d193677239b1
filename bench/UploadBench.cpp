// One hour of chunks (360 files of about 80 KB) uploaded by the queue to the
// stand-in on loopback, against curl putting the same files over one connection
// in the same run. Prints "upload: <ratio> x curl" (queue time / curl time).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "StandinMeetings.h"
#include "StandinService.h"
#include "platform/NetworkMonitor.h"
#include "uploads/Adts.h"
#include "service/APIClient.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"
#include "../tests/support/MemoryTokenStore.h"

namespace {

class SteadyNetwork final : public NetworkMonitor
{
public:
    Path current() const override { return {}; }
};

QByteArray chunkOf80KB(int seq)
{
    QByteArray data;
    QRandomGenerator random(seq);
    while (data.size() < 80000) {
        const int payload = 400;
        const auto header = Adts::header(Adts::frequencyIndex(48000), 1, payload);
        data.append(reinterpret_cast<const char *>(header.data()), Adts::headerSize);
        QByteArray bytes(payload, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), payload / 4);
        data.append(bytes);
    }
    return data;
}

// Runs the event loop, as the app's own does, until `done` holds after an
// emission of `signal`, or until the time is up. (QTest::qWaitFor would sleep
// 10 ms between passes and time its own polling instead of the uploads.)
template<typename Sender, typename Signal, typename Done>
bool runUntil(Sender *sender, Signal signal, Done done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The arrival times of the chunk PUTs, for the time one of them takes.
class ArrivalLog
{
public:
    void note() { m_times.push_back(m_clock.nsecsElapsed()); }
    void clear() { m_times.clear(); }
    // Median and 95th percentile of the gaps between arrivals, in ms.
    std::pair<double, double> gaps() const
    {
        std::vector<double> gaps;
        for (size_t i = 1; i < m_times.size(); ++i)
            gaps.push_back((m_times[i] - m_times[i - 1]) / 1e6);
        if (gaps.empty())
            return {0, 0};
        std::sort(gaps.begin(), gaps.end());
        return {gaps[gaps.size() / 2], gaps[gaps.size() * 95 / 100]};
    }

private:
    QElapsedTimer m_clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    std::vector<qint64> m_times;
};

}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("brevanto"));
    constexpr int chunks = 360;

    StandinService standin;
    standin.listen();
    StandinService::User user;
    user.id = QStringLiteral("bench");
    user.email = QStringLiteral("bench@example.com");
    standin.addUser(user);
    const auto tokens = standin.issueSession(user.id);

    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("Recordings"));
    QDir().mkpath(root);
    LocalRecording r;
    r.id = QUuid::createUuid();
    r.userId = user.id;
    r.title = QStringLiteral("Bench");
    r.titleSource = QStringLiteral("default");
    r.language = QStringLiteral("auto");
    r.createdAt = QDateTime::currentDateTimeUtc();
    r.finished = true;
    r.durationMs = 3600000;
    const QString folder = RecordingFolder::path(root, r.id);
    QDir().mkpath(folder);
    r.save(root);
    QStringList files;
    for (int seq = 0; seq < chunks; ++seq) {
        const QString path = folder + u'/' + ChunkFile::fileName(0, seq);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(chunkOf80KB(seq));
        files << path;
    }

    // curl first: the same files, one PUT each, all over one kept-alive connection.
    auto &meetings = standin.part<StandinMeetings>();
    StandinMeetings::Meeting target;
    target.id = QStringLiteral("curl-target");
    target.userId = user.id;
    meetings.meetings.insert(target.id, target);
    QFile config(work.filePath(QStringLiteral("curl.conf")));
    config.open(QIODevice::WriteOnly);
    for (int seq = 0; seq < chunks; ++seq) {
        // "next" starts a fresh set of options for the following transfer; the connection stays.
        config.write("header = \"Authorization: Bearer " + tokens.accessToken.toUtf8() + "\"\n");
        config.write("header = \"Content-Type: audio/aac\"\nheader = \"Expect:\"\nsilent\noutput = /dev/null\n");
        config.write("upload-file = \"" + files[seq].toUtf8() + "\"\n");
        config.write("url = \"" + standin.baseURL().toString().toUtf8() + "/v1/meetings/curl-target/chunks/0/"
                     + QByteArray::number(seq) + "\"\n");
        if (seq + 1 < chunks)
            config.write("next\n");
    }
    config.close();
    ArrivalLog arrivals;
    QObject::connect(&standin, &StandinService::requestReceived, [&](const QByteArray &method, const QString &) {
        if (method == "PUT")
            arrivals.note();
    });
    QProcess curl;
    QElapsedTimer curlTimer;
    curlTimer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("--config"), config.fileName()});
    runUntil(
        &curl, &QProcess::stateChanged, [&] { return curl.state() == QProcess::NotRunning; }, 120000);
    const double curlMs = curlTimer.nsecsElapsed() / 1e6;
    const auto curlGaps = arrivals.gaps();
    arrivals.clear();
    if (meetings.find(target.id)->chunks.size() != chunks) {
        std::fprintf(stderr, "curl stored %d chunks\n", int(meetings.find(target.id)->chunks.size()));
        return 1;
    }

    // The queue: create, 360 PUTs, finalize, removal.
    APIClient client(standin.baseURL(), std::make_shared<MemoryTokenStore>());
    client.applyAuth(AuthResponse::fromJson(standin.authResponse(user.id, tokens)));
    SteadyNetwork network;
    UploadQueue queue({.root = root, .api = &client, .monitor = &network});
    QElapsedTimer queueTimer;
    queueTimer.start();
    queue.setUserId(user.id);
    runUntil(
        &queue, &UploadQueue::recordingsChanged, [&] { return queue.recordings().isEmpty(); }, 120000);
    const double queueMs = queueTimer.nsecsElapsed() / 1e6;
    const auto queueGaps = arrivals.gaps();
    if (!queue.recordings().isEmpty()) {
        std::fprintf(stderr, "the queue did not finish\n");
        return 1;
    }
    std::printf("queue %.0f ms, curl %.0f ms for %d chunks of 80 KB\n", queueMs, curlMs, chunks);
    std::printf("one PUT after another: queue median %.2f ms (95%% %.2f), curl median %.2f ms (95%% %.2f)\n",
                queueGaps.first, queueGaps.second, curlGaps.first, curlGaps.second);
    std::printf("upload: %.2f x curl\n", queueMs / curlMs);
    return 0;
}
