// The menu's view models against the real upload queue and the stand-in service.
// Designated initializers leave the optional fields of a kept recording out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "UploadFixture.h"
#include "platform/UserDefaults.h"
#include "service/L10n.h"
#include "support/ManualClock.h"
#include "support/TaskOutcome.h"
#include "ui/ActiveUploadStatus.h"
#include "service/CountText.h"
#include "ui/LevelThrottle.h"
#include "ui/UploadList.h"

namespace {

using namespace std::chrono_literals;

// A recording written to disk the way the queue keeps it, loaded at the queue's start.
struct Kept
{
    QString title;
    int files = 0;
    int uploaded = 0;
    std::optional<QString> failure;
    std::optional<bool> meetingDeleted;
    std::optional<QString> meetingId;
    QString userId = QStringLiteral("user-1");
    int minutesAgo = 0;
};

class MenuModels : public ::testing::Test
{
protected:
    void SetUp() override { L10n::shared()->setPreference(QStringLiteral("en")); }

    QUuid keep(const Kept &kept)
    {
        LocalRecording r;
        r.id = QUuid::createUuid();
        r.userId = kept.userId;
        r.title = kept.title;
        r.titleSource = QStringLiteral("default");
        r.language = QStringLiteral("auto");
        r.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60 * kept.minutesAgo);
        r.finished = true;
        r.durationMs = 10000 * kept.files;
        r.failure = kept.failure;
        r.meetingDeleted = kept.meetingDeleted;
        r.meetingId = kept.meetingId;
        for (int i = 0; i < kept.uploaded; ++i)
            r.uploaded.insert(LocalRecording::chunkKey(0, i));
        QDir().mkpath(f.folder(r.id));
        for (int i = 0; i < kept.files; ++i)
            writeFile(f.folder(r.id) + u'/' + ChunkFile::fileName(0, i), adtsFrames(2));
        EXPECT_TRUE(r.save(f.root.path()));
        return r.id;
    }

    // The queue over the kept recordings, offline so that nothing moves by itself.
    UploadQueue &startOffline()
    {
        f.network.set({.satisfied = false});
        UploadQueue &queue = f.start();
        queue.setUserId(f.userId);
        return queue;
    }

    // The queue hears of a new path on its next turn of the event loop.
    void setNetwork(NetworkMonitor::Path path)
    {
        f.network.set(path);
        QCoreApplication::processEvents();
    }

    // Qt's checks of a list model run on every change the list signals; a
    // broken promise ends the test.
    static constexpr auto modelCheck = QAbstractItemModelTester::FailureReportingMode::Fatal;

    static QVariant value(const UploadList &list, int row, UploadList::Role role)
    {
        return list.data(list.index(row), role);
    }

    UploadFixture f;
};

} // namespace

// Rows in creation order, only the signed-in user's, with progress capped by the
// files on disk, the failure form with or without Retry, and the network line.
TEST_F(MenuModels, UploadRowsShowProgressAndFailures)
{
    keep({.title = "Weekly", .files = 12, .uploaded = 5, .minutesAgo = 30});
    keep({.title = "Other user's", .files = 1, .userId = "user-2", .minutesAgo = 20});
    keep({.title = "Empty", .files = 0, .minutesAgo = 10});
    keep({.title = "Overcounted", .files = 2, .uploaded = 4, .minutesAgo = 5});
    keep(
        {.title = "Refused", .files = 1, .failure = "Refused by the service", .meetingDeleted = true, .minutesAgo = 3});
    keep({.title = "Stuck", .files = 1, .failure = "Couldn't save", .minutesAgo = 1});
    startOffline();

    UploadList list;
    QAbstractItemModelTester check(&list, modelCheck);
    list.setQueue(f.queue.get());
    ASSERT_EQ(list.count(), 5);
    struct Expected
    {
        const char *title;
        int sent;
        int files;
        const char *failure;
        bool canRetry;
    };
    const Expected expected[] = {
        {"Weekly", 5, 12, "", true},
        {"Empty", 0, 0, "", true},
        {"Overcounted", 2, 2, "", true},
        {"Refused", 0, 1, "Refused by the service", false},
        {"Stuck", 0, 1, "Couldn't save", true},
    };
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(expected[row].title);
        EXPECT_EQ(value(list, row, UploadList::TitleRole).toString(), expected[row].title);
        EXPECT_EQ(value(list, row, UploadList::SentCountRole).toInt(), expected[row].sent);
        EXPECT_EQ(value(list, row, UploadList::FileCountRole).toInt(), expected[row].files);
        EXPECT_EQ(value(list, row, UploadList::FailureRole).toString(), expected[row].failure);
        EXPECT_EQ(value(list, row, UploadList::CanRetryRole).toBool(), expected[row].canRetry);
    }
    EXPECT_EQ(list.networkLine(), "offline");

    setNetwork({});
    EXPECT_EQ(list.networkLine(), "");
    // Another user signs in: the list empties.
    f.queue->setUserId(QStringLiteral("user-2"));
    EXPECT_EQ(list.count(), 1);
}

// Discard needs its confirmation; Cancel sends nothing; a failed discard keeps the
// recording with the error and the buttons; a recording without a meeting goes
// even when the service cannot be reached.
TEST_F(MenuModels, DiscardAfterConfirmation)
{
    const QUuid withMeeting =
        keep({.title = "On the service", .files = 1, .failure = "Stuck", .meetingId = "meeting-1", .minutesAgo = 2});
    const QUuid local = keep({.title = "Only here", .files = 1, .failure = "Stuck", .minutesAgo = 1});
    startOffline();
    UploadList list;
    QAbstractItemModelTester check(&list, modelCheck);
    list.setQueue(f.queue.get());
    const QString first = LocalRecording::idText(withMeeting);
    f.standin.clearLog();

    list.discard(first); // not confirmed: nothing happens
    list.askDiscard(first);
    EXPECT_TRUE(value(list, 0, UploadList::ConfirmDiscardRole).toBool());
    list.cancelDiscard(first);
    EXPECT_FALSE(value(list, 0, UploadList::ConfirmDiscardRole).toBool());
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.standin.requests().isEmpty());

    // (A dropped connection is sent again once by the network stack: drop all.)
    f.standin.addFault(StandinFault::drop("DELETE", "/v1/meetings/*", -1));
    list.askDiscard(first);
    list.discard(first);
    EXPECT_TRUE(value(list, 0, UploadList::DiscardingRole).toBool());
    QTRY_VERIFY(!value(list, 0, UploadList::DiscardingRole).toBool());
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(value(list, 0, UploadList::DiscardErrorRole).toString(),
              "Couldn't discard: The network connection was lost. Try again when you're online.");
    EXPECT_FALSE(value(list, 0, UploadList::ConfirmDiscardRole).toBool());
    EXPECT_TRUE(QDir(f.folder(withMeeting)).exists());

    // A second attempt clears the error first, and succeeds.
    f.standin.clearFaults();
    list.askDiscard(first);
    list.discard(first);
    EXPECT_EQ(value(list, 0, UploadList::DiscardErrorRole).toString(), "");
    QTRY_COMPARE(list.count(), 1);
    EXPECT_FALSE(QDir(f.folder(withMeeting)).exists());

    f.standin.addFault(StandinFault::drop({}, "/v1/*", -1));
    list.askDiscard(LocalRecording::idText(local));
    list.discard(LocalRecording::idText(local));
    QTRY_COMPARE(list.count(), 0);
}

// Retry clears the failure and the row goes back to its progress bar.
TEST_F(MenuModels, RetryClearsTheFailure)
{
    keep({.title = "Stuck", .files = 1, .failure = "Couldn't save"});
    startOffline();
    UploadList list;
    QAbstractItemModelTester check(&list, modelCheck);
    list.setQueue(f.queue.get());
    list.retry(value(list, 0, UploadList::IdRole).toString());
    EXPECT_EQ(value(list, 0, UploadList::FailureRole).toString(), "");
}

// A recording whose manifest cannot be read shows after the others as damaged,
// with Discard only; discarding it takes its folder, audio and all.
TEST_F(MenuModels, DamagedRecordingsOfferDiscard)
{
    keep({.title = "Weekly", .files = 1});
    const QUuid damaged = QUuid::createUuid();
    QDir().mkpath(f.folder(damaged));
    writeFile(f.folder(damaged) + QStringLiteral("/manifest.json"), {}); // emptied by a full disk
    writeFile(f.folder(damaged) + QStringLiteral("/take-0-0.aac"), adtsFrames(2));
    startOffline();
    UploadList list;
    QAbstractItemModelTester check(&list, modelCheck);
    list.setQueue(f.queue.get());

    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(value(list, 1, UploadList::IdRole).toString(), LocalRecording::idText(damaged));
    EXPECT_EQ(value(list, 1, UploadList::TitleRole).toString(), "Damaged recording");
    EXPECT_EQ(value(list, 1, UploadList::FailureRole).toString(),
              "This recording's details can't be read, so it can't be uploaded.");
    EXPECT_FALSE(value(list, 1, UploadList::CanRetryRole).toBool());

    f.queue->setUserId({});
    EXPECT_EQ(list.count(), 0);
    f.queue->setUserId(f.userId);
    list.askDiscard(LocalRecording::idText(damaged));
    list.discard(LocalRecording::idText(damaged));
    QTRY_COMPARE(list.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(f.folder(damaged)));
}

// A folder is listed again when its own recording changes, not when another
// one does (a chunk sent of one recording re-read every folder before).
TEST_F(MenuModels, AFolderIsReadAgainOnlyWhenItsRecordingChanges)
{
    const QUuid first = keep({.title = "First", .files = 1, .failure = "Stuck", .minutesAgo = 2});
    const QUuid second = keep({.title = "Second", .files = 1, .failure = "Stuck", .minutesAgo = 1});
    UploadQueue &queue = startOffline();
    UploadList list;
    list.setQueue(&queue);
    const LocalRecording active = queue.begin(QStringLiteral("auto"), f.userId, std::nullopt, std::nullopt);
    queue.setActiveRecordingId(active.id);
    ActiveUploadStatus status;
    status.setQueue(&queue);
    EXPECT_EQ(status.statusText(), "Waiting for a connection");
    f.standin.addFault(StandinFault::failWith({}, "/v1/*", 503, {}, {}, -1)); // nothing is sent
    setNetwork({.satisfied = true});
    EXPECT_EQ(status.statusText(), "The first part of the recording is still being recorded");

    // Files appear behind the queue's back; only the changed recording's count follows.
    f.writeChunks(first, {{0, 1}});
    f.writeChunks(second, {{0, 1}});
    f.writeChunks(active.id, {{0, 0}});
    queue.retry(first);
    EXPECT_EQ(value(list, 0, UploadList::FileCountRole).toInt(), 2);
    EXPECT_EQ(value(list, 1, UploadList::FileCountRole).toInt(), 1);
    EXPECT_EQ(status.statusText(), "The first part of the recording is still being recorded");
    queue.retry(second);
    EXPECT_EQ(value(list, 1, UploadList::FileCountRole).toInt(), 2);
    queue.retry(active.id);
    EXPECT_EQ(status.statusText(), "1 part of the recording waiting to upload");
}

// The status line of the recording being captured, by network state and by what
// is on disk. It claims "Everything recorded so far is uploaded" only when there are chunks and the
// service has them all.
TEST_F(MenuModels, StatusLineOfTheCapturedRecording)
{
    UploadQueue &queue = startOffline();
    const LocalRecording active = queue.begin(QStringLiteral("auto"), f.userId, std::nullopt, std::nullopt);
    queue.setActiveRecordingId(active.id);
    ActiveUploadStatus status;
    status.setQueue(&queue);
    EXPECT_TRUE(status.isShown());
    EXPECT_EQ(status.statusText(), "Waiting for a connection");

    UserDefaults::setValue(QStringLiteral("uploadOverCellular"), false);
    setNetwork({.satisfied = true, .expensive = true});
    EXPECT_EQ(status.statusText(), "Waiting for Wi-Fi");
    UserDefaults::setValue(QStringLiteral("uploadOverCellular"), true);

    // Online: hold the uploads back so the counts stay where the test puts them.
    f.standin.addFault(StandinFault::failWith({}, "/v1/*", 503, {}, {}, -1));
    setNetwork({});
    EXPECT_EQ(status.statusText(), "The first part of the recording is still being recorded");
    EXPECT_EQ(status.symbol(), "upload");

    f.writeChunks(active.id, {{0, 0}, {0, 1}, {0, 2}});
    status.setTick(1);
    EXPECT_EQ(status.statusText(), "3 parts of the recording waiting to upload");

    // The folder cannot be listed (gone here; unreadable alike): no claim of anything uploaded.
    QDir(f.folder(active.id)).removeRecursively();
    status.setTick(2);
    EXPECT_EQ(status.statusText(), "The recording's folder can't be read");
    EXPECT_TRUE(status.isProblem());

    queue.setActiveRecordingId({});
    EXPECT_FALSE(status.isShown());
}

// German and Polish counts follow their own plural rules.
TEST_F(MenuModels, CountedTextsFollowPluralRules)
{
    const auto waiting = u"{0, plural, one {# part of the recording waiting to upload} other {# parts of the recording "
                         u"waiting to upload}}";
    EXPECT_EQ(countText(waiting, 1), "1 part of the recording waiting to upload");
    EXPECT_EQ(countText(waiting, 4), "4 parts of the recording waiting to upload");
    L10n::shared()->setPreference(QStringLiteral("de"));
    EXPECT_EQ(countText(waiting, 1), "1 Teil der Aufnahme wartet auf den Upload");
    EXPECT_EQ(countText(waiting, 2), "2 Teile der Aufnahme warten auf den Upload");
    L10n::shared()->setPreference(QStringLiteral("pl"));
    EXPECT_EQ(countText(waiting, 1), "1 część nagrania czeka na wysłanie");
    EXPECT_EQ(countText(waiting, 2), "2 części nagrania czekają na wysłanie");
    EXPECT_EQ(countText(waiting, 5), "5 części nagrania czeka na wysłanie");
    EXPECT_EQ(countText(waiting, 22), "22 części nagrania czekają na wysłanie");
    EXPECT_EQ(countText(waiting, 12), "12 części nagrania czeka na wysłanie");
    L10n::shared()->setPreference(QStringLiteral("en"));
}

// The meters get at most one frame per 1/30 s, with the latest readings, and
// none while hidden; coming back shows the latest at once.
TEST(LevelThrottleTest, AtMostThirtyFramesASecond)
{
    ManualClock clock;
    LevelThrottle throttle;
    throttle.setClock(&clock);
    QSignalSpy frames(&throttle, &LevelThrottle::levelsChanged);

    // 100 readings a second from each source for one second.
    for (int i = 1; i <= 100; ++i) {
        throttle.feed(LevelThrottle::Source::microphone, float(i) / 100);
        throttle.feed(LevelThrottle::Source::system, float(i) / 200);
        clock.advance(10ms);
    }
    clock.advance(100ms);
    EXPECT_LE(frames.size(), 31); // the first reading is shown at once
    EXPECT_GE(frames.size(), 25);
    EXPECT_FLOAT_EQ(throttle.microphoneLevel(), 1.0f);
    EXPECT_FLOAT_EQ(throttle.systemLevel(), 0.5f);

    throttle.setActive(false);
    frames.clear();
    throttle.feed(LevelThrottle::Source::microphone, 0.25f);
    clock.advance(1s);
    EXPECT_EQ(frames.size(), 0);
    throttle.setActive(true);
    EXPECT_EQ(frames.size(), 1);
    EXPECT_FLOAT_EQ(throttle.microphoneLevel(), 0.25f);
}
