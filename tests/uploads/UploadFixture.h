#pragma once

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "ChunkData.h"
#include "StandinMeetings.h"
#include "StandinService.h"
#include "UploadSession.h"
#include "support/FakeNetworkMonitor.h"
#include "support/ManualClock.h"
#include "support/RecordingCrashReporter.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"

// One signed-in user, the stand-in, and an upload queue over a fresh folder with
// a clock and a network the test drives.
struct UploadFixture
{
    QString userId = QStringLiteral("user-1");
    StandinService standin;
    QTemporaryDir root;
    QString rootOnDisk; // where recordings live instead of root, when set (a small disk)
    FakeNetworkMonitor network;
    ManualClock clock;
    RecordingCrashReporter reporter;
    std::unique_ptr<UploadSession> session;
    std::unique_ptr<UploadQueue> queue;

    UploadFixture()
    {
        standin.listen();
        StandinService::User user;
        user.id = userId;
        user.email = QStringLiteral("ada@example.com");
        standin.addUser(user);
        session = std::make_unique<UploadSession>(standin.baseURL(), standin.signIn(userId));
    }

    StandinMeetings &meetings() { return standin.part<StandinMeetings>(); }

    UploadQueue &start()
    {
        queue = std::make_unique<UploadQueue>(
            UploadQueue::Options{.root = rootPath(), .api = session->client(), .monitor = &network, .clock = &clock});
        QCoreApplication::processEvents(); // the first network path
        return *queue;
    }

    QString rootPath() const { return rootOnDisk.isEmpty() ? root.path() : rootOnDisk; }
    QString folder(const QUuid &id) const { return RecordingFolder::path(rootPath(), id); }

    // Complete chunk files with distinct bytes: {take, seq} pairs.
    void writeChunks(const QUuid &id, const QList<std::pair<int, int>> &chunks)
    {
        for (const auto &[take, seq] : chunks)
            writeFile(folder(id) + u'/' + ChunkFile::fileName(take, seq), adtsFrames(3, 40 + seq, char('a' + take)));
    }

    // A recording begun, given chunk files, and finished: what a whole meeting leaves.
    QUuid recorded(const QList<std::pair<int, int>> &chunks, qint64 durationMs = 30000,
                   std::optional<UploadQueue::Event> event = std::nullopt)
    {
        const LocalRecording r = queue->begin(QStringLiteral("auto"), userId, event, std::nullopt);
        writeChunks(r.id, chunks);
        queue->finish(r.id, durationMs);
        return r.id;
    }

    // Waits until the queue has nothing left to do right now.
    bool settle(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return !queue->isRunning(); }, timeoutMs);
    }
};
