/*
 * Builds recording folders by hand, constructs an upload queue over them and checks what it loads,
 * repairs, lists as damaged or leaves alone. Loading and repair take place in the constructor, so
 * results are read right after it, without a user, a service or an event loop. A folder belongs to
 * one queue at a time, and a queue must be destroyed before the next can own the same root. Checks
 * compare the queue's memory with the files, since a repair has to reach the manifest too.
 */
#include <QDir>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "ChunkData.h"
#include "platform/UserDefaults.h"
#include "support/FakeNetworkMonitor.h"
#include "support/ManualClock.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"
#include "uploads/UploadTexts.h"

namespace {

// Fills what a manifest needs and gives each recording a new id. It sets no meeting id and no
// failure, so a failure seen later comes from the queue.
LocalRecording makeRecording(const QString &user, QDateTime createdAt, bool finished)
{
    LocalRecording r;
    r.id = QUuid::createUuid();
    r.userId = user;
    r.title = QStringLiteral("Meeting");
    r.titleSource = QStringLiteral("default");
    r.language = QStringLiteral("auto");
    r.createdAt = createdAt;
    r.finished = finished;
    return r;
}

// The folder is created first so that save() has a place for the manifest. The returned path lets
// a test add chunk files beside it.
QString put(const QString &root, const LocalRecording &r)
{
    const QString folder = RecordingFolder::path(root, r.id);
    QDir().mkpath(folder);
    r.save(root);
    return folder;
}

// Reads the manifest from disk, so it shows what a later launch would find. The result is
// dereferenced unchecked: use it only where a valid manifest is expected.
LocalRecording readBack(const QString &folder)
{
    return *LocalRecording::fromJson(
        QJsonDocument::fromJson(readFile(folder + QStringLiteral("/manifest.json"))).object());
}

}

TEST(UploadQueueLoad, LoadsRecoversAndLeavesWhatItCannotReadInPlace)
{
    QTemporaryDir root;
    const QDateTime t0(QDate(2025, 1, 1), QTime(9, 0), QTimeZone::utc());

    // The latest recording is created first and the earliest second, so the order checked below
    // has to come from createdAt.
    const LocalRecording later = makeRecording(QStringLiteral("u"), t0.addSecs(600), true);
    put(root.path(), later);

    // Left open by a crash: its ".part" is cut inside the second frame.
    const LocalRecording open = makeRecording(QStringLiteral("u"), t0, false);
    const QString openFolder = put(root.path(), open);
    writeFile(openFolder + QStringLiteral("/take-0-0.aac"), adtsFrames(3));
    // Two frames less 10 bytes leave one whole frame. Recovery should keep that frame, drop the
    // rest and give the file its final name.
    writeFile(openFolder + QStringLiteral("/take-0-1.aac.part"), adtsFrames(2).chopped(10));

    // Left open, and its part file cannot be put in place (a folder holds the chunk's name).
    const LocalRecording stuck = makeRecording(QStringLiteral("u"), t0.addSecs(300), false);
    const QString stuckFolder = put(root.path(), stuck);
    writeFile(stuckFolder + QStringLiteral("/take-0-0.aac.part"), adtsFrames(2));
    QDir(stuckFolder).mkdir(QStringLiteral("take-0-0.aac"));

    // What must be skipped, and stay on disk untouched.
    writeFile(root.filePath(QStringLiteral("stray.txt")), "x");
    QDir(root.path()).mkdir(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")); // no manifest
    const QString broken = root.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QDir().mkpath(broken);
    writeFile(broken + QStringLiteral("/manifest.json"), "{\"id\": ");
    const LocalRecording lower = makeRecording(QStringLiteral("u"), t0, true);
    // The manifest is valid and its id matches, but the folder name has the wrong letter case,
    // which is enough for the queue not to load it.
    const QString lowerFolder = root.filePath(lower.id.toString(QUuid::WithoutBraces)); // lower case
    QDir().mkpath(lowerFolder);
    writeFile(lowerFolder + QStringLiteral("/manifest.json"), QJsonDocument(lower.toJson()).toJson());
    const LocalRecording other = makeRecording(QStringLiteral("u"), t0, true);
    // Here the name is well formed but belongs to another id than the manifest inside. Loading it
    // would give a recording whose id leads to a different folder.
    const QString misnamed = root.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QDir().mkpath(misnamed);
    writeFile(misnamed + QStringLiteral("/manifest.json"), QJsonDocument(other.toJson()).toJson());

    FakeNetworkMonitor network;
    ManualClock clock;
    UploadQueue queue({.root = root.path(), .monitor = &network, .clock = &clock});

    ASSERT_EQ(queue.recordings().size(), 3);
    // Oldest first: t0, then 300 s, then 600 s after it.
    EXPECT_EQ(queue.recordings()[0].id, open.id);
    EXPECT_EQ(queue.recordings()[1].id, stuck.id);
    EXPECT_EQ(queue.recordings()[2].id, later.id);

    EXPECT_TRUE(queue.recordings()[0].finished);
    EXPECT_FALSE(queue.recordings()[0].failure);
    // The repaired state must be in the manifest as well as in memory, or the next launch would
    // take the recording for an open one again.
    EXPECT_TRUE(readBack(openFolder).finished);
    EXPECT_EQ(readFile(openFolder + QStringLiteral("/take-0-1.aac")), adtsFrames(1));
    EXPECT_FALSE(QFile::exists(openFolder + QStringLiteral("/take-0-1.aac.part")));

    // With its part file blocked the recording stays unfinished and carries a failure, so it is
    // shown to the user and not finalized without its last audio.
    EXPECT_FALSE(queue.recordings()[1].finished);
    EXPECT_EQ(queue.recordings()[1].failure, UploadTexts::lastPartNotSaved());
    EXPECT_EQ(readBack(stuckFolder).failure, UploadTexts::lastPartNotSaved());

    for (const QString &kept : {broken, lowerFolder, misnamed, root.filePath(QStringLiteral("stray.txt"))})
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    // Compared byte for byte: the unreadable manifest must not be rewritten or replaced by an
    // empty one.
    EXPECT_EQ(readFile(broken + QStringLiteral("/manifest.json")), QByteArray("{\"id\": "));
}

TEST(UploadQueueLoad, ASecondInstanceLeavesTheFolderAlone)
{
    QTemporaryDir root;
    const LocalRecording open = makeRecording(QStringLiteral("u"), QDateTime::currentDateTimeUtc(), false);
    const QString folder = put(root.path(), open);
    FakeNetworkMonitor network;
    ManualClock clock;
    {
        UploadQueue first({.root = root.path(), .monitor = &network, .clock = &clock});
        EXPECT_TRUE(first.ownsRecordings());
        ASSERT_EQ(first.recordings().size(), 1);

        // The first instance records a new take while a second one starts.
        writeFile(folder + QStringLiteral("/take-1-0.aac.part"), adtsFrames(2).chopped(3));
        UploadQueue second({.root = root.path(), .monitor = &network, .clock = &clock});
        EXPECT_FALSE(second.ownsRecordings());
        EXPECT_TRUE(second.recordings().isEmpty());
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/take-1-0.aac.part")));
    }
    // Both queues are gone at the end of the scope, which frees the folder for this one.
    UploadQueue next({.root = root.path(), .monitor = &network, .clock = &clock});
    EXPECT_TRUE(next.ownsRecordings());
}

TEST(UploadQueueLoad, LastFinalizedReadsOnlyValidRecords)
{
    const QString key = QStringLiteral("lastFinalizedRecording");
    QTemporaryDir root;
    FakeNetworkMonitor network;
    ManualClock clock;
    const UploadQueue::Options options{.root = root.path(), .monitor = &network, .clock = &clock};
    // The record lives in the user defaults and outlasts any queue, so a value from another test
    // is cleared first and this test's own value is removed at the end.
    UserDefaults::remove(key);
    // Each queue here is a temporary that is destroyed at the end of its statement, so the next
    // one reads the defaults anew and finds the folder free.
    EXPECT_FALSE(UploadQueue(options).lastFinalized());
    // A record without a meeting id has nothing to lead to and is treated as absent.
    UserDefaults::setValue(key, QStringLiteral("{\"userId\":\"u\"}"));
    EXPECT_FALSE(UploadQueue(options).lastFinalized());
    UserDefaults::setValue(key, QStringLiteral("{\"userId\":\"u\",\"meetingId\":\"m\",\"createdAt\":731340429.25}"));
    const auto last = UploadQueue(options).lastFinalized();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->meetingId, QStringLiteral("m"));
    // createdAt counts seconds from 2001-01-01 UTC, not from 1970. 731340429.25 s is 8464 days and
    // 50829.25 s, which gives 5 March 2024, 14:07:09.250; the fraction must survive as
    // milliseconds.
    EXPECT_EQ(last->createdAt, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 250), QTimeZone::utc()));
    UserDefaults::remove(key);
}

// Files far larger than any manifest or chunk (64 GiB sparse files here) are
// never read whole: the queue starts, a part file is cut to the whole frames
// at its start, and a manifest that cannot be read, like one that is empty or
// a folder, or audio that never got a manifest, is listed as damaged and left
// on disk for the user to discard.
TEST(UploadQueueLoad, HugeAndUnreadableFilesAreDamagedNotFatal)
{
    QTemporaryDir root;
    const qint64 huge = 64LL << 30;
    const QDateTime t0(QDate(2025, 1, 1), QTime(9, 0), QTimeZone::utc());

    const LocalRecording open = makeRecording(QStringLiteral("u"), t0, false);
    const QString openFolder = put(root.path(), open);
    const QString openPart = openFolder + QStringLiteral("/take-0-0.aac.part");
    writeFile(openPart, adtsFrames(2) + QByteArray("\xFF\xF1"));
    // Growing the file adds zeros after the two frames and the lone FF F1, so recovery has to stop
    // at the first bytes that are not a whole frame and must not read on to the end.
    ASSERT_TRUE(QFile::resize(openPart, huge));

    // Whole frames on and on, past what any chunk holds: not a part file of ours.
    const LocalRecording endless = makeRecording(QStringLiteral("u"), t0.addSecs(60), false);
    const QString endlessPart = put(root.path(), endless) + QStringLiteral("/take-0-0.aac.part");
    // Each frame is 4000 bytes with its header. Dividing rounds down by less than one frame and
    // two more are added, so the file is more than one frame above maxChunkBytes whatever that
    // limit is.
    writeFile(endlessPart, adtsFrames(int(RecordingFolder::maxChunkBytes / 4000) + 2, 4000 - Adts::headerSize));

    QSet<QUuid> damaged;
    // Makes a folder with a proper name and notes its id as expected damage. Folders that must not
    // be listed are created without it.
    const auto damagedFolder = [&] {
        const QUuid id = QUuid::createUuid();
        damaged.insert(id);
        const QString folder = RecordingFolder::path(root.path(), id);
        QDir().mkpath(folder);
        return folder;
    };
    const QString hugeManifest = damagedFolder() + QStringLiteral("/manifest.json");
    // The file starts with a complete, valid manifest and is then grown, so it is its size and not
    // its first bytes that makes it damaged.
    writeFile(hugeManifest, QJsonDocument(makeRecording(QStringLiteral("u"), t0, true).toJson()).toJson());
    ASSERT_TRUE(QFile::resize(hugeManifest, huge));
    writeFile(damagedFolder() + QStringLiteral("/manifest.json"), {});
    QDir().mkpath(damagedFolder() + QStringLiteral("/manifest.json"));
    writeFile(damagedFolder() + QStringLiteral("/take-0-0.aac"), adtsFrames(2));
    QDir().mkpath(RecordingFolder::path(root.path(), QUuid::createUuid())); // empty: no recording at all
    writeFile(RecordingFolder::path(root.path(), QUuid::createUuid()), "a stray file by a recording's name");

    FakeNetworkMonitor network;
    ManualClock clock;
    UploadQueue queue({.root = root.path(), .monitor = &network, .clock = &clock});

    // Only the two recordings with readable manifests count here; the four damaged ones are kept
    // in a list of their own.
    ASSERT_EQ(queue.recordings().size(), 2);
    EXPECT_TRUE(queue.recording(open.id)->finished);
    EXPECT_EQ(readFile(openFolder + QStringLiteral("/take-0-0.aac")), adtsFrames(2));
    EXPECT_FALSE(QFile::exists(openPart));
    EXPECT_FALSE(queue.recording(endless.id)->finished);
    EXPECT_EQ(queue.recording(endless.id)->failure, UploadTexts::lastPartNotSaved());
    // Frames that run past the chunk limit are not cut to fit. The part file stays as it is and
    // the recording reports that its last part was not saved.
    EXPECT_TRUE(QFile::exists(endlessPart));

    QSet<QUuid> listed;
    for (const UploadQueue::Damaged &d : queue.damagedRecordings())
        listed.insert(d.id);
    // Compared as sets because the order is not part of the check. The empty folder and the stray
    // file are in neither set, so listing one of them would fail.
    EXPECT_EQ(listed, damaged);
    EXPECT_EQ(QFileInfo(hugeManifest).size(), huge);

    // Discarding one takes its folder and nothing else.
    const QUuid gone = queue.damagedRecordings().first().id;
    QSignalSpy changed(&queue, &UploadQueue::recordingsChanged);
    // The returned task is not awaited: for a damaged recording the signal, the removal of the
    // folder and the shorter list are all expected as soon as the call returns.
    queue.discard(gone);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(RecordingFolder::path(root.path(), gone)));
    EXPECT_EQ(queue.damagedRecordings().size(), 3);
}
