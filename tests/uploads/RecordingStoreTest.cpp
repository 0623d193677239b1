/*
 * Checks how a recording is kept on disk: the JSON form of its manifest, the names and order of
 * its chunk files, and the repair of part files, plus the title and time helpers and one upload
 * setting. The manifest tests start from one filled-in record and change a few members, so a
 * failure points at those members. The folder tests work on real files in temporary directories,
 * and the chunk list read there feeds the count of chunks per take. Unreadable input is expected
 * to come back as an empty optional or false, which callers can tell from a valid but empty
 * result.
 */
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "uploads/LocalRecording.h"
#include "uploads/RecordingFolder.h"
#include "uploads/RecordingTitles.h"
#include "uploads/UploadQueue.h"
#include "ChunkData.h"

namespace {

// Sets the optional members too, so a round trip through JSON would show one that is dropped.
// `discarded` is set to false rather than left out, because a stored false and an absent value are
// different states and must both survive.
LocalRecording fullRecording()
{
    LocalRecording r;
    r.id = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    r.userId = QStringLiteral("user-1");
    r.title = QStringLiteral("Weekly sync");
    r.titleSource = QStringLiteral("user");
    r.language = QStringLiteral("auto");
    r.calendarEventId = QStringLiteral("evt-9");
    r.channels = QStringLiteral("room_remote");
    // The 250 ms show that fractions of a second are kept. A quarter second is exact in binary, so
    // the seconds value can be compared without rounding trouble.
    r.createdAt = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 250), QTimeZone::utc());
    r.meetingId = QStringLiteral("m-1");
    r.finished = true;
    r.durationMs = 61000;
    r.uploaded = {QStringLiteral("0:0"), QStringLiteral("0:1")};
    r.failure = QStringLiteral("refused");
    r.meetingDeleted = true;
    r.discarded = false;
    return r;
}

}

TEST(LocalRecording, ManifestRoundTripWithDatesSince2001)
{
    const LocalRecording full = fullRecording();
    const QJsonObject json = full.toJson();
    // 2024-03-05T14:07:09.250Z is 731340429.25 s after 2001-01-01.
    EXPECT_DOUBLE_EQ(json.value(u"createdAt").toDouble(), 731340429.25);
    // The id is written in upper case and without braces, which differs from what
    // QUuid::toString() gives by default (lower case, in braces).
    EXPECT_EQ(json.value(u"id").toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(LocalRecording::fromJson(json), full);

    LocalRecording bare = full;
    bare.calendarEventId.reset();
    bare.channels.reset();
    bare.meetingId.reset();
    bare.durationMs.reset();
    bare.failure.reset();
    bare.meetingDeleted.reset();
    bare.discarded.reset();
    bare.uploaded.clear();
    const QJsonObject bareJson = bare.toJson();
    // An unset optional is left out of the object, not written as null. `uploaded` is missing from
    // this list on purpose: it is no optional, and even an empty list has to be written, since a
    // manifest without it is refused in UnreadableManifests.
    for (const char *key :
         {"calendarEventId", "channels", "meetingId", "durationMs", "failure", "meetingDeleted", "discarded"})
        EXPECT_FALSE(bareJson.contains(QLatin1String(key))) << key;
    EXPECT_EQ(LocalRecording::fromJson(bareJson), bare);

    // Null optionals read as absent; unknown members are ignored.
    QJsonObject withNull = bareJson;
    withNull.insert(u"meetingId", QJsonValue::Null);
    withNull.insert(u"somethingNew", 3);
    EXPECT_EQ(LocalRecording::fromJson(withNull), bare);
}

TEST(LocalRecording, UnreadableManifests)
{
    // Each case changes a single member of a manifest that reads well, so a refusal can only come
    // from that member.
    const QJsonObject good = fullRecording().toJson();
    struct Case
    {
        const char *what;
        QString key;
        QJsonValue value;
    };
    // 9.2233715e15 s still fits a signed 64-bit integer as milliseconds, but no longer does once
    // the 978307200 s between 1970 and 2001 are added, so checking the product alone is not
    // enough. -1e15 s, some 31.7 million years back, overflows nothing and needs a limit of its
    // own. A wrong type is refused even for an optional member such as meetingId, where null would
    // read as absent.
    const Case cases[] = {
        {"no uploaded", QStringLiteral("uploaded"), QJsonValue::Undefined},
        {"no id", QStringLiteral("id"), QJsonValue::Undefined},
        {"id not a uuid", QStringLiteral("id"), QStringLiteral("recording-1")},
        {"finished as text", QStringLiteral("finished"), QStringLiteral("true")},
        {"createdAt as text", QStringLiteral("createdAt"), QStringLiteral("2024-03-05")},
        {"createdAt beyond any calendar", QStringLiteral("createdAt"), 9.2233715e15},
        {"createdAt far before any calendar", QStringLiteral("createdAt"), -1e15},
        {"duration with a fraction", QStringLiteral("durationMs"), 12.5},
        {"optional of the wrong type", QStringLiteral("meetingId"), 7},
        {"uploaded holds a number", QStringLiteral("uploaded"), QJsonArray{1}},
        {"no userId", QStringLiteral("userId"), QJsonValue::Undefined},
    };
    for (const Case &c : cases) {
        QJsonObject json = good;
        // Undefined marks a member that is to be missing altogether, as opposed to one holding a
        // bad value.
        if (c.value.isUndefined())
            json.remove(c.key);
        else
            json.insert(c.key, c.value);
        EXPECT_FALSE(LocalRecording::fromJson(json)) << c.what;
    }
}

// save() does not create the recording's folder. A save that comes after the folder was removed
// therefore returns false and cannot bring the recording back as a folder holding nothing but a
// manifest.
TEST(LocalRecording, SaveIntoAVanishedFolderWritesNothing)
{
    QTemporaryDir root;
    const LocalRecording r = fullRecording();
    EXPECT_FALSE(r.save(root.path()));
    EXPECT_TRUE(QDir(root.path()).isEmpty());

    // The same record saves once its folder exists, so the refusal above was due to the folder
    // alone.
    ASSERT_TRUE(QDir().mkpath(RecordingFolder::path(root.path(), r.id)));
    EXPECT_TRUE(r.save(root.path()));
    const QByteArray saved = readFile(RecordingFolder::path(root.path(), r.id) + QStringLiteral("/manifest.json"));
    EXPECT_EQ(LocalRecording::fromJson(QJsonDocument::fromJson(saved).object()), r);
}

TEST(ChunkFile, NameTable)
{
    struct Case
    {
        const char *name;
        int take;
        int seq;
    };
    // 2147483647 is the largest 32-bit int and must still be taken; one more is refused below.
    const Case accepted[] = {
        {"take-0-0.aac", 0, 0}, {"take-2-14.aac", 2, 14}, {"take-2147483647-1.aac", 2147483647, 1}};
    for (const Case &c : accepted) {
        // No /r folder is made here: the parser works from the name alone and joins the folder and
        // the name into the path.
        const auto chunk = ChunkFile::parse(QString::fromLatin1(c.name), QStringLiteral("/r"));
        ASSERT_TRUE(chunk) << c.name;
        EXPECT_EQ(chunk->take, c.take);
        EXPECT_EQ(chunk->seq, c.seq);
        EXPECT_EQ(chunk->path, QStringLiteral("/r/") + QString::fromLatin1(c.name));
    }
    // A name counts only in the exact spelling that a take and sequence number produce. Signs and
    // blanks are refused although QString::toInt() would accept them, and so are leading zeros:
    // take-01-002.aac would otherwise be a second file for take 1, chunk 2. Upper and lower case
    // matter, and text between the number and the suffix is not skipped.
    const char *refused[] = {"take-0-0.x.aac",
                             "take-1-2.aac.part",
                             "take-+1-2.aac",
                             "take--1-2.aac",
                             "take-1--2.aac",
                             "take-1-2147483648.aac",
                             "take-99999999999-0.aac",
                             "take-a-1.aac",
                             "take-1.aac",
                             "take-1-2-3.aac",
                             "manifest.json",
                             "Take-1-2.aac",
                             "take-1-2.AAC",
                             "take- 1-2.aac",
                             "take-1-.aac",
                             ".aac",
                             "take-01-002.aac",
                             "take-1-02.aac",
                             "take-00-0.aac"};
    for (const char *name : refused)
        EXPECT_FALSE(ChunkFile::parse(QString::fromLatin1(name), QStringLiteral("/r"))) << name;
}

TEST(RecordingFolder, ListsSortedChunksAndTakes)
{
    QTemporaryDir dir;
    // Written out of order, with 9 and 10 in the same take: sorting by text would put take-2-10
    // before take-2-9, so the order has to come from the numbers. The last three names are not
    // chunks and must not be listed.
    for (const char *name : {"take-2-10.aac", "take-3-0.aac", "take-2-9.aac", "take-0-3.aac", "take-0-0.aac",
                             "take-0-1.aac", "take-1-2.aac.part", "take-a-1.aac", "manifest.json"})
        ASSERT_TRUE(writeFile(dir.filePath(QString::fromLatin1(name)), adtsFrames(1)));
    const auto chunks = RecordingFolder::chunkFiles(dir.path());
    ASSERT_TRUE(chunks);
    QStringList names;
    for (const auto &c : *chunks)
        names << ChunkFile::fileName(c.take, c.seq);
    EXPECT_EQ(names, QStringList({"take-0-0.aac", "take-0-1.aac", "take-0-3.aac", "take-2-9.aac", "take-2-10.aac",
                                  "take-3-0.aac"}));
    // A take with a hole still claims every chunk up to its highest one.
    const QList<UploadQueue::Take> takes = UploadQueue::takeList(*chunks);
    // The count is the highest sequence number plus one, not the number of files: take 0 has
    // chunks 0, 1 and 3 and gives 4, take 2 has only 9 and 10 and gives 11. Take 1 has nothing but
    // a part file, so it does not appear.
    EXPECT_EQ(takes, (QList<UploadQueue::Take>{{0, 4}, {2, 11}, {3, 1}}));

    // A folder that cannot be listed is not an empty folder.
    EXPECT_FALSE(RecordingFolder::chunkFiles(dir.filePath(QStringLiteral("gone"))));
    // A path that leads to a file is as unlistable as one that leads nowhere.
    EXPECT_FALSE(RecordingFolder::chunkFiles(dir.filePath(QStringLiteral("take-0-0.aac"))));
    QDir(dir.path()).mkdir(QStringLiteral("empty"));
    // Here the optional must hold a list, if an empty one; an empty optional would not compare
    // equal to it.
    EXPECT_EQ(RecordingFolder::chunkFiles(dir.filePath(QStringLiteral("empty"))), QList<ChunkFile>());
}

TEST(RecordingFolder, RepairsPartFilesToWholeFrames)
{
    const QByteArray three = adtsFrames(3);
    // The three frames carry payloads of equal size, so a third of the data is exactly one frame
    // and the cuts below can be given in frames and bytes.
    const qsizetype frame = three.size() / 3;
    struct Case
    {
        const char *what;
        QByteArray part;
        QByteArray existingFinal;                // empty: none
        std::optional<QByteArray> expectedFinal; // nullopt: no final file
    };
    // An ADTS header spreads the 13-bit frame length over the low two bits of byte 3, all of byte
    // 4 and the high three bits of byte 5. Clearing these makes the second frame claim length 0; a
    // walk that stepped ahead by that length would never move on.
    QByteArray badLength = adtsFrames(2);
    badLength[frame + 4] = 0; // second header claims a length below 7
    badLength[frame + 5] = char(badLength[frame + 5] & 0x1F);
    badLength[frame + 3] = char(badLength[frame + 3] & ~3);
    QByteArray layerSet = adtsFrames(1);
    // 0xF3 keeps the sync bits but sets a layer bit, and ADTS requires both layer bits to be 0.
    // 0xF9 below has layer 00 and only the MPEG version bit set, which is valid.
    layerSet[1] = char(0xF3);
    QByteArray mpeg2 = adtsFrames(1);
    mpeg2[1] = char(0xF9);
    // The repair keeps the longest run of whole frames from the start. Three frames less 5 bytes
    // leave two, and so do two frames plus 3 header bytes. If not even the first frame is whole,
    // no final file is made.
    const Case cases[] = {
        {"cut inside the last frame", three.left(3 * frame - 5), {}, three.left(2 * frame)},
        {"cut inside a header", three.left(2 * frame + 3), {}, three.left(2 * frame)},
        {"whole frames replace an old final file", three, QByteArray("old"), three},
        {"empty", QByteArray(), {}, std::nullopt},
        {"not ADTS", QByteArray("RIFF....WAVEfmt "), {}, std::nullopt},
        {"first frame cut", three.left(frame - 1), {}, std::nullopt},
        {"frame length below 7 ends the prefix", badLength, {}, badLength.left(frame)},
        {"layer bits set", layerSet, {}, std::nullopt},
        {"MPEG-2 id bit is fine", mpeg2, {}, mpeg2},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString finalPath = dir.filePath(QStringLiteral("take-0-4.aac"));
        ASSERT_TRUE(writeFile(finalPath + QStringLiteral(".part"), c.part));
        if (!c.existingFinal.isEmpty()) {
            ASSERT_TRUE(writeFile(finalPath, c.existingFinal));
        }
        // Dropping a part file that holds no whole frame still counts as a complete repair, so
        // `complete` does not tell whether any audio was kept.
        EXPECT_TRUE(RecordingFolder::recoverPartialChunks(dir.path()).complete) << c.what;
        EXPECT_FALSE(QFile::exists(finalPath + QStringLiteral(".part"))) << c.what;
        EXPECT_EQ(QFile::exists(finalPath), c.expectedFinal.has_value()) << c.what;
        if (c.expectedFinal) {
            EXPECT_EQ(readFile(finalPath), *c.expectedFinal) << c.what;
        }
    }

    // What is not a part file of a chunk is none of the repair's business: it
    // stays, and does not fail every later repair.
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("take-1-0.aac.part"));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral(".part")), "x"));
    EXPECT_TRUE(RecordingFolder::recoverPartialChunks(dir.path()).complete);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("take-1-0.aac.part"))).isDir());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral(".part"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral(".aac"))));

    // A part file that cannot be read stays, and recovery says so.
    const QString unreadable = dir.filePath(QStringLiteral("take-1-1.aac.part"));
    ASSERT_TRUE(writeFile(unreadable, "x"));
    // If it could be read, this file would be dropped like the "not ADTS" case. That it stays
    // shows that a failed read is told apart from bad content.
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    if (!QFile(unreadable).open(QIODevice::ReadOnly)) { // root reads anything
        EXPECT_FALSE(RecordingFolder::recoverPartialChunks(dir.path()).complete);
        EXPECT_TRUE(QFileInfo::exists(unreadable));
    }
}

TEST(RecordingTitles, EventTitlesAndCreationTime)
{
    const QString letters(250, u'x');
    EXPECT_EQ(RecordingTitles::eventTitle(letters), QString(200, u'x'));
    // The emoji takes two UTF-16 units, at index 199 and 200. A cut at exactly 200 units would
    // leave half of the pair, so the title ends at 199 instead.
    const QString emojiAt200 = QString(199, u'y') + QStringLiteral("\U0001F600") + QStringLiteral("zz");
    EXPECT_EQ(RecordingTitles::eventTitle(emojiAt200), QString(199, u'y'));
    EXPECT_EQ(RecordingTitles::eventTitle(QStringLiteral("Standup")), QStringLiteral("Standup"));

    const QDateTime now(QDate(2024, 3, 5), QTime(14, 7, 9, 250), QTimeZone::utc());
    EXPECT_EQ(RecordingTitles::recordedAtString(now.addSecs(-60), now), QStringLiteral("2024-03-05T14:06:09.250Z"));
    // A creation time later than `now` is held at `now`: an hour ahead still gives 14:07:09.250.
    EXPECT_EQ(RecordingTitles::recordedAtString(now.addSecs(3600), now), QStringLiteral("2024-03-05T14:07:09.250Z"));
    // Berlin is one hour ahead of UTC in March, so this is 15:07 local time and must come out as
    // 14:07 with a Z. Passing the next day as `now` keeps the upper limit out of play.
    const QDateTime berlin = now.toTimeZone(QTimeZone("Europe/Berlin"));
    EXPECT_EQ(RecordingTitles::recordedAtString(berlin, now.addDays(1)), QStringLiteral("2024-03-05T14:07:09.250Z"));
}

TEST(UploadSettings, CellularSwitchReadsOnlyAFalseBool)
{
    const QString key = QStringLiteral("uploadOverCellular");
    // The setting is stored under a fixed key outside this test, so it is removed before the
    // default is checked and again at the end, to leave nothing for other tests.
    UserDefaults::remove(key);
    EXPECT_TRUE(UploadQueue::uploadOverCellularSetting());
    UserDefaults::setValue(key, false);
    EXPECT_FALSE(UploadQueue::uploadOverCellularSetting());
    UserDefaults::setValue(key, QStringLiteral("nonsense"));
    EXPECT_TRUE(UploadQueue::uploadOverCellularSetting());
    // QVariant would convert 0 to false, so this case shows that the stored type is checked and
    // the value is not just converted.
    UserDefaults::setValue(key, 0);
    EXPECT_TRUE(UploadQueue::uploadOverCellularSetting());
    UserDefaults::remove(key);
}
