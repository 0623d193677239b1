#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "ChunkData.h"
#include "StandinMeetings.h"
#include "StandinService.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"

namespace {

// What the service should hold for one recording in the end. The chunks are keyed by take and
// sequence number, and the takes are listed in the order in which the service is to report them.
struct Planned
{
    LocalRecording recording;
    QMap<std::pair<int, int>, QByteArray> chunks;
    QJsonArray takes;
};

// The payload is 160 to 199 bytes and the first fill letter 'a' to 't'. Recording 1, take 1, chunk
// 2 gives 160 + 12 = 172 bytes starting at 'd'. Chunks 0 and 20 of a take share the letter but
// differ by 20 bytes in payload. With 12 frames the fill climbs to 't' + 11 = 127 at most, the top
// of a signed char.
QByteArray chunkBytes(int recording, int take, int seq)
{
    // Distinct bytes per chunk, so a chunk stored under the wrong key shows.
    return adtsFrames(12, 160 + (recording * 7 + take * 3 + seq) % 40, char('a' + (recording + seq) % 20));
}

}

// Several recordings of many chunks upload while the service fails at random
// (error answers, answers too late, dropped connections, a burst of refused
// sessions); the uploading process is killed mid-run and started again. In the
// end the service holds every chunk once with its bytes, every meeting is
// finalized with its takes, and nothing is left on disk.
TEST(UploadFaultRun, EveryChunkArrivesOnceThroughFaultsAndAKill)
{
    StandinService standin;
    ASSERT_TRUE(standin.listen());
    StandinService::User user;
    user.id = QStringLiteral("user-7");
    user.email = QStringLiteral("grace@example.com");
    standin.addUser(user);
    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("Recordings"));
    QDir().mkpath(root);
    const QString sessionPath = work.filePath(QStringLiteral("session.json"));
    {
        // The inner block closes the file, so its content is written out before the uploader opens
        // it. The permissions are narrowed before the session goes in.
        QFile file(sessionPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(QJsonDocument(standin.signIn(user.id)).toJson());
    }

    // Four recordings, two takes each; the last was left open by a crash with a cut chunk.
    QList<Planned> plan;
    const QDateTime start(QDate(2025, 6, 2), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < 4; ++i) {
        Planned p;
        LocalRecording &r = p.recording;
        r.id = QUuid::createUuid();
        r.userId = user.id;
        r.title = QStringLiteral("Meeting %1").arg(i);
        r.titleSource = QStringLiteral("default");
        r.language = QStringLiteral("auto");
        r.createdAt = start.addSecs(i * 3600);
        r.finished = i < 3;
        // The recording cut off by the crash was never stopped, so it has no duration.
        r.durationMs = r.finished ? std::optional<qint64>(400000) : std::nullopt;
        const QString folder = RecordingFolder::path(root, r.id);
        // The folder has to exist before the manifest is saved, because save() fails without it.
        QDir().mkpath(folder);
        ASSERT_TRUE(r.save(root));
        // 24 and 16 make 40 chunks per recording; totalChunks below relies on that sum.
        const int counts[] = {24, 16};
        for (int take = 0; take < 2; ++take) {
            // The cut chunk still counts: its repair keeps 11 of 12 frames, so the take has 16
            // chunks, the last one shorter.
            int written = counts[take];
            for (int seq = 0; seq < counts[take]; ++seq) {
                const QByteArray bytes = chunkBytes(i, take, seq);
                if (!r.finished && take == 1 && seq == counts[take] - 1) {
                    // The chunk being written when the app died: cut inside its last frame.
                    writeFile(folder + u'/' + ChunkFile::fileName(take, seq) + QStringLiteral(".part"),
                              bytes.chopped(9));
                    // All 12 frames of a chunk have the same size, so this is exactly the first
                    // eleven. The 9 bytes cut off above are less than one frame and damage only
                    // the last.
                    p.chunks[{take, seq}] = bytes.left(bytes.size() / 12 * 11);
                    continue;
                }
                writeFile(folder + u'/' + ChunkFile::fileName(take, seq), bytes);
                p.chunks[{take, seq}] = bytes;
            }
            p.takes.append(QJsonObject{{"take", take}, {"chunks", written}});
        }
        plan.append(p);
    }
    const int totalChunks = 4 * 40;

    standin.setRandomFaults(0.2, 20250602,
                            {StandinFault::Kind::status, StandinFault::Kind::slow, StandinFault::Kind::drop},
                            QStringLiteral("/v1/meetings/*"));
    // Counts PUT requests, repeated ones included, so it can run ahead of the number of chunks
    // stored. The burst at 25 comes well before the kill at 80, which means the first run has to
    // deal with it.
    int puts = 0;
    bool burstSent = false;
    QObject::connect(&standin, &StandinService::requestReceived, [&](const QByteArray &method, const QString &) {
        if (method != "PUT")
            return;
        ++puts;
        if (!burstSent && puts == 25) {
            burstSent = true; // the service refuses the session for a while
            standin.addFault(StandinFault::failWith("", QStringLiteral("/v1/meetings/*"), 401,
                                                    QStringLiteral("unauthorized"), QStringLiteral("Sign in."), 6));
        }
    });

    // The uploader is expected in the same directory as the test program.
    const QString runner = QCoreApplication::applicationDirPath() + QStringLiteral("/upload_runner");
    const QStringList arguments{root, standin.baseURL().toString(), sessionPath};
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(runner, arguments);
    ASSERT_TRUE(first.waitForStarted());
    // The wait also ends when the uploader quits early, so that the check below can report its
    // exit code instead of waiting out the minute.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return puts >= totalChunks / 2 || first.state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(first.state(), QProcess::Running) << "the first run ended before it could be killed: status "
                                                << first.exitStatus() << ", code " << first.exitCode();
    first.kill(); // SIGKILL, mid-run
    ASSERT_TRUE(first.waitForFinished());
    // CrashExit confirms that the signal ended the process; had it finished by itself just before,
    // the run would have proved nothing about a restart.
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);

    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(runner, arguments);
    ASSERT_TRUE(second.waitForStarted());
    // The uploader has to exit by itself, with code 0, once it is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 90000))
        << "the uploads did not finish in time";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    auto &meetings = standin.part<StandinMeetings>();
    EXPECT_TRUE(burstSent);
    EXPECT_TRUE(meetings.deleted.isEmpty());
    // A meeting made before the kill and then made again by the second run would raise this count,
    // even if the lookup by recording id below still found a match.
    EXPECT_EQ(meetings.meetings.size(), plan.size()) << "one meeting per recording, none orphaned";
    for (const Planned &p : plan) {
        SCOPED_TRACE(p.recording.title.toStdString());
        StandinMeetings::Meeting *meeting = meetings.byClientRef(LocalRecording::idText(p.recording.id));
        ASSERT_TRUE(meeting);
        EXPECT_FALSE(meeting->recording);
        EXPECT_EQ(meeting->finalizeCount, 1);
        EXPECT_EQ(meeting->takes, p.takes);
        // Comparing the keys also catches chunks the plan does not know, which the loop over the
        // plan would miss.
        EXPECT_EQ(meeting->chunks.keys(), p.chunks.keys());
        for (auto it = p.chunks.cbegin(); it != p.chunks.cend(); ++it)
            EXPECT_EQ(meeting->chunks.value(it.key()), it.value()) << it.key().first << "-" << it.key().second;
    }
    EXPECT_TRUE(QDir(root).isEmpty())
        << QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString();
}
