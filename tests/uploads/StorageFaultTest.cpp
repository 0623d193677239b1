// The recording store on a disk that runs full or turns read-only: a small
// tmpfs mounted for each test, so every write fails in the kernel as it does
// on a real disk. Nothing the store already holds may be lost.
#include <QDir>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <cerrno>

#include "UploadFixture.h"
#include "service/L10n.h"
#include "support/SmallDisk.h"
#include "uploads/UploadTexts.h"

namespace {

std::optional<LocalRecording> manifestOf(const QString &folder)
{
    const QJsonDocument doc = QJsonDocument::fromJson(readFile(folder + QStringLiteral("/manifest.json")));
    return doc.isObject() ? LocalRecording::fromJson(doc.object()) : std::nullopt;
}

// The names in a folder other than the chunk files and the manifest: what a failed write left behind.
QStringList leftovers(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.removeIf([](const QString &name) { return name == u"manifest.json" || ChunkFile::parse(name, {}); });
    return names;
}

struct SmallDiskFixture : ::testing::Test
{
    SmallDisk disk;
    UploadFixture f;

    void SetUp() override
    {
        SMALL_DISK_OR_SKIP(disk);
        L10n::shared()->setPreference(QStringLiteral("en"));
        // The disk is the recordings folder; the queue's lock file, held open
        // (which a read-only remount refuses), lies beside it.
        f.rootOnDisk = disk.path();
        f.network.set({.satisfied = false}); // nothing uploads by itself
        f.start();
    }
    void TearDown() override
    {
        if (disk.mounted())
            disk.setReadOnly(false);
    }

    // A recording being captured, with one whole chunk and a part file cut inside its third frame.
    QUuid capturedWithACutPart()
    {
        const LocalRecording r = f.queue->begin(QStringLiteral("auto"), f.userId, std::nullopt, std::nullopt);
        f.queue->setActiveRecordingId(r.id);
        writeFile(f.folder(r.id) + QStringLiteral("/take-0-0.aac"), adtsFrames(3));
        writeFile(f.folder(r.id) + QStringLiteral("/take-0-1.aac.part"), adtsFrames(3).chopped(10));
        return r.id;
    }
};

}

// A manifest written on a full disk leaves the last good one in place (Qt's
// QSaveFile renamed an empty file over it); the record stays in memory and
// reaches the disk at the next run once there is room.
TEST_F(SmallDiskFixture, AFullDiskKeepsTheLastGoodManifest)
{
    const LocalRecording r = f.queue->begin(QStringLiteral("auto"), f.userId, std::nullopt, std::nullopt);
    writeFile(f.folder(r.id) + QStringLiteral("/take-0-0.aac"), adtsFrames(3));
    disk.fill();

    LocalRecording changed = r;
    changed.title = QString(3000, u'x'); // more than any partly used page can take
    EXPECT_FALSE(changed.save(f.rootPath()));
    f.queue->finish(r.id, 42000);

    const auto onDisk = manifestOf(f.folder(r.id));
    ASSERT_TRUE(onDisk) << "the manifest was emptied";
    EXPECT_EQ(*onDisk, r);
    EXPECT_EQ(leftovers(f.folder(r.id)), QStringList());
    EXPECT_EQ(f.queue->recording(r.id)->durationMs, 42000);

    disk.release();
    f.queue->kick();
    ASSERT_TRUE(f.settle());
    const auto written = manifestOf(f.folder(r.id));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->durationMs, 42000);
    EXPECT_TRUE(written->finished);
}

// Repairing the cut last chunk on a full disk cuts the part file in place: the
// whole frames keep their only copy and become the chunk (a copy written
// beside it found no room, and the part file was deleted all the same).
TEST_F(SmallDiskFixture, ARepairOnAFullDiskCutsThePartInPlace)
{
    const QUuid id = capturedWithACutPart();
    disk.fill();
    f.queue->finish(id, 20000);

    EXPECT_EQ(readFile(f.folder(id) + QStringLiteral("/take-0-1.aac")), adtsFrames(2));
    EXPECT_FALSE(QFile::exists(f.folder(id) + QStringLiteral("/take-0-1.aac.part")));
    EXPECT_TRUE(f.queue->recording(id)->finished);
    EXPECT_FALSE(f.queue->recording(id)->failure);
}

// A read-only disk at the stop: the failure says so, the duration is kept, and
// both reach the manifest once the disk takes writes again; Retry then repairs.
TEST_F(SmallDiskFixture, AReadOnlyDiskSaysSoAndKeepsTheDuration)
{
    const QUuid id = capturedWithACutPart();
    ASSERT_TRUE(disk.setReadOnly(true));
    f.queue->finish(id, 42000);

    const LocalRecording stopped = *f.queue->recording(id);
    EXPECT_FALSE(stopped.finished);
    EXPECT_EQ(stopped.durationMs, 42000);
    EXPECT_EQ(stopped.failure, UploadTexts::lastPartNotSaved(EROFS));
    EXPECT_NE(stopped.failure, UploadTexts::lastPartNotSaved());
    EXPECT_TRUE(QFile::exists(f.folder(id) + QStringLiteral("/take-0-1.aac.part")));

    ASSERT_TRUE(disk.setReadOnly(false));
    f.queue->kick();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(manifestOf(f.folder(id))->durationMs, 42000);

    f.queue->retry(id);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.queue->recording(id)->finished);
    EXPECT_EQ(readFile(f.folder(id) + QStringLiteral("/take-0-1.aac")), adtsFrames(2));

    f.queue.reset();
    f.start();
    EXPECT_EQ(f.queue->recording(id)->durationMs, 42000);
    EXPECT_TRUE(f.queue->recording(id)->finished);
}
