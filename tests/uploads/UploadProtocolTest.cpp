#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include "UploadFixture.h"
#include "platform/UserDefaults.h"
#include "service/APIError.h"
#include "support/TaskOutcome.h"
#include "uploads/UploadTexts.h"

using namespace std::chrono_literals;

// Runs one recording through the whole protocol in stages, settling after each: the meeting is
// created with no chunks, the first chunk goes up while recording, and finish() sends the rest and
// finalizes.
TEST(UploadProtocol, UploadsWhileRecordingThenFinalizesAndRemoves)
{
    UploadFixture f;
    auto &queue = f.start();
    queue.setUserId(f.userId);
    const LocalRecording r =
        queue.begin(QStringLiteral("de"), f.userId,
                    UploadQueue::Event{QStringLiteral("evt-1"), QStringLiteral("Planning")}, std::nullopt);
    // Marking the recording active stands for a capture in progress. The create request goes out
    // regardless, so the meeting exists on the service before there is any audio.
    queue.setActiveRecordingId(r.id);
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.meetings().meetings.size(), 1);
    const QString meetingId = f.meetings().meetings.begin()->id;
    const QJsonObject created = f.meetings().meetings.begin()->created;
    EXPECT_EQ(created.value(u"title").toString(), QStringLiteral("Planning"));
    EXPECT_EQ(created.value(u"titleSource").toString(), QStringLiteral("user"));
    EXPECT_EQ(created.value(u"calendarEventId").toString(), QStringLiteral("evt-1"));
    // The local id travels as clientRef, in the text form of idText(), which ties the service's
    // meeting to the folder on this machine.
    EXPECT_EQ(created.value(u"clientRef").toString(), LocalRecording::idText(r.id));
    EXPECT_EQ(created.value(u"client").toString(), QStringLiteral("macos"));
    EXPECT_FALSE(created.contains(u"channels"));

    // A chunk closed during the meeting goes up at once.
    f.writeChunks(r.id, {{0, 0}});
    queue.kick();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.meetings().find(meetingId)->chunks.size(), 1);
    // Progress is kept as "take:seq" text, so chunk 0 of take 0 is "0:0". The same keys are stored
    // in the manifest.
    EXPECT_EQ(queue.recording(r.id)->uploaded, QSet<QString>{QStringLiteral("0:0")});

    f.writeChunks(r.id, {{0, 1}, {1, 0}});
    queue.finish(r.id, 25000);
    // finish() clears the active id before it returns; the upload itself is still to come, which
    // is why settle() follows this check.
    EXPECT_TRUE(queue.activeRecordingId().isNull());
    ASSERT_TRUE(f.settle());

    const auto *meeting = f.meetings().find(meetingId);
    ASSERT_TRUE(meeting);
    EXPECT_FALSE(meeting->recording);
    // Finalize tells the service how many chunks each take has. The files written were 0:0, 0:1
    // and 1:0, so take 0 counts 2 and take 1 counts 1.
    EXPECT_EQ(meeting->takes,
              (QJsonArray{QJsonObject{{"take", 0}, {"chunks", 2}}, QJsonObject{{"take", 1}, {"chunks", 1}}}));
    EXPECT_EQ(meeting->durationMs, 25000);
    // writeChunks() fills take 1 with 'a' + 1 = 'b' and sizes seq 0 with 40 + 0, so a chunk stored
    // under the wrong take or seq would not match.
    EXPECT_EQ(meeting->chunks.value({1, 0}), adtsFrames(3, 40, 'b'));
    for (const QByteArray &type : meeting->contentTypes)
        EXPECT_EQ(type, "audio/aac");
    // The PUTs went in (take, seq) order.
    QStringList order;
    // Splitting "/v1/meetings/<id>/chunks/0/1" at the slashes gives an empty part at index 0, so
    // the take is at index 5 and section(u'/', 5) yields "0/1".
    for (const auto &request : f.standin.requests("PUT", QStringLiteral("/v1/meetings/:id/chunks/:take/:seq")))
        order << request.path().section(u'/', 5);
    EXPECT_EQ(order, QStringList({"0/0", "0/1", "1/0"}));

    EXPECT_TRUE(queue.recordings().isEmpty());
    // The local audio is deleted only together with a completed upload; from here lastFinalized()
    // is what still links to the meeting.
    EXPECT_FALSE(QFileInfo::exists(f.folder(r.id)));
    ASSERT_TRUE(queue.lastFinalized());
    EXPECT_EQ(queue.lastFinalized()->meetingId, meetingId);
    const auto logs = f.reporter.logs();
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_EQ(logs.last().message, QStringLiteral("recording uploaded"));
    EXPECT_EQ(logs.last().attributes.value(QStringLiteral("chunks")).toInt(), 3);
}

// What each answer of the service does to a recording, one fresh recording per row.
TEST(UploadProtocol, ErrorPolicyTable)
{
    // The outcomes differ in what restarts the upload: refused sets a failure text and keeps the
    // folder, waiting has neither a failure nor a timer, and retryScheduled has no failure but one
    // pending timer.
    enum class Outcome { uploaded, refused, removedSilently, waiting, retryScheduled };
    struct Row
    {
        const char *what;
        QByteArray method;
        QString pattern;
        int status;
        QString code;
        int times;
        Outcome outcome;
        bool meetingDeleted = false;
        // True where the refusal is also sent to the crash reporter. Reaching the audio limit or
        // finding the meeting deleted is refused without a report, whereas a refusal such as
        // chunk_too_large is reported.
        bool captured = false;
    };
    const QString create = QStringLiteral("/v1/meetings");
    const QString put = QStringLiteral("/v1/meetings/:id/chunks/:take/:seq");
    const QString finalize = QStringLiteral("/v1/meetings/:id/finalize");
    const Row rows[] = {
        {"unknown event: created again without it", "POST", create, 422, "unknown_event", 1, Outcome::uploaded},
        {"unknown event twice: refused", "POST", create, 422, "unknown_event", 2, Outcome::refused, false, true},
        {"expired once: new meeting, every chunk again", "PUT", put, 410, "recording_expired", 1, Outcome::uploaded},
        {"expired twice: refused", "PUT", put, 410, "recording_expired", 2, Outcome::refused, false, true},
        {"meeting deleted on the server", "PUT", put, 404, "not_found", 1, Outcome::refused, true, false},
        {"not found on create", "POST", create, 404, "not_found", 1, Outcome::refused, true, false},
        {"finalize of a closed meeting counts as done", "POST", finalize, 409, "not_recording", 1, Outcome::uploaded},
        {"audio limit", "POST", create, 403, "audio_limit_reached", 1, Outcome::refused, false, false},
        {"another refusal", "PUT", put, 400, "chunk_too_large", 1, Outcome::refused, false, true},
        {"session refused", "PUT", put, 401, "unauthorized", 2, Outcome::waiting},
        {"terms not accepted", "POST", create, 403, "terms_acceptance_required", 1, Outcome::waiting},
        {"service busy", "PUT", put, 503, "server_busy", 1, Outcome::retryScheduled},
        {"answer without a code", "POST", finalize, 400, "", 1, Outcome::retryScheduled},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new fixture per row gives each one its own service, folder and clock, so leftover
        // faults, request counts and pending timers cannot leak into the next row.
        UploadFixture f;
        auto &queue = f.start();
        f.standin.addFault(StandinFault::failWith(row.method, row.pattern, row.status, row.code,
                                                  QStringLiteral("Refused: %1").arg(row.what), row.times));
        const QUuid id =
            f.recorded({{0, 0}, {0, 1}}, 20000, UploadQueue::Event{QStringLiteral("evt-9"), QStringLiteral("Sync")});
        // The user is set once both chunks and the finish are in place, so the run that follows
        // can go from create through finalize and meet the fault at whichever step the row names.
        queue.setUserId(f.userId);
        ASSERT_TRUE(f.settle());

        const auto kept = queue.recording(id);
        switch (row.outcome) {
        case Outcome::uploaded: {
            EXPECT_FALSE(kept);
            ASSERT_TRUE(queue.lastFinalized());
            const auto *meeting = f.meetings().find(queue.lastFinalized()->meetingId);
            ASSERT_TRUE(meeting);
            // Both chunks must be in the meeting that was finalized. In the expired row this is
            // the second meeting, so a chunk sent to the first one has to be sent again.
            EXPECT_EQ(meeting->chunks.size(), 2);
            break;
        }
        case Outcome::refused:
            ASSERT_TRUE(kept);
            // A 404 on a chunk means that a meeting which did exist is gone, and the app's own
            // text says so. The other refusals, including a 404 on create, show the message the
            // service sent.
            EXPECT_EQ(kept->failure, row.code == u"not_found" && row.method == "PUT"
                                         ? UploadTexts::deletedOnServer()
                                         : QStringLiteral("Refused: %1").arg(row.what));
            EXPECT_EQ(kept->isMeetingDeleted(), row.meetingDeleted);
            EXPECT_TRUE(QFileInfo::exists(f.folder(id)));
            break;
        case Outcome::removedSilently:
            EXPECT_FALSE(kept);
            EXPECT_EQ(f.standin.count("POST", finalize), 0);
            break;
        case Outcome::waiting:
            ASSERT_TRUE(kept);
            EXPECT_FALSE(kept->failure);
            // No sleeper means that time alone will not restart this upload. Retrying on a timer
            // would repeat a request that needs a new sign-in or accepted terms first.
            EXPECT_EQ(f.clock.sleeperCount(), 0u);
            break;
        case Outcome::retryScheduled:
            ASSERT_TRUE(kept);
            EXPECT_FALSE(kept->failure);
            EXPECT_EQ(f.clock.sleeperCount(), 1u);
            // The first back-off step is 5 s. The fault was limited to one answer and is used up
            // by now, so this retry completes the upload.
            f.clock.advance(5s);
            ASSERT_TRUE(f.settle());
            EXPECT_FALSE(queue.recording(id));
            break;
        }
        // Checked for every row, so a handled condition that starts to be reported fails here just
        // as a missing report does.
        EXPECT_EQ(f.reporter.captures().size(), row.captured ? 1 : 0);
        if (row.captured && !f.reporter.captures().isEmpty()) {
            EXPECT_EQ(f.reporter.captures()
                          .first()
                          .scope.contexts.value(QStringLiteral("brevanto"))
                          .value(QStringLiteral("action")),
                      QStringLiteral("upload recording"));
        }
    }
}

// Steps the clock through the whole back-off sequence. Each round first stops 1 ms short of the
// wait to show that nothing is sent early, then lets the last millisecond pass and expects a
// request.
TEST(UploadProtocol, BackoffDoublesToFiveMinutesAndResetsOnAnAnswer)
{
    UploadFixture f;
    auto &queue = f.start();
    const QUuid id = f.recorded({{0, 0}});
    // The empty method matches requests of every kind, and -1 keeps the fault in force until
    // clearFaults(), so no step of the upload can succeed and reset the delay.
    f.standin.addFault(StandinFault::failWith("", QStringLiteral("/v1/*"), 503, QStringLiteral("server_busy"), {}, -1));
    queue.setUserId(f.userId);
    ASSERT_TRUE(f.settle());

    const QString any = QStringLiteral("/v1/*");
    // The wait doubles from 5 s to 160 s. The next doubling would be 320 s, which is capped at 300
    // s; the second 300 s shows that the cap holds.
    for (const auto wait : {5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s}) {
        SCOPED_TRACE(wait.count());
        // One pending timer per round: a second one would make two runs start for the same failure
        // and spoil the spacing of the requests.
        ASSERT_EQ(f.clock.sleeperCount(), 1u);
        const int requests = f.standin.count("", any);
        f.clock.advance(wait - 1ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(f.standin.count("", any), requests);
        f.clock.advance(1ms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.standin.count("", any) > requests; }));
        ASSERT_TRUE(f.settle());
        if (wait == 20s) {
            EXPECT_TRUE(queue.serverUnreachable()); // the third retry in a row
        }
    }
    EXPECT_EQ(queue.retryDelay(), 300s);

    f.standin.clearFaults();
    // One successful run clears both signs of trouble, the unreachable flag and the long delay, so
    // a later failure starts again at 5 s.
    f.clock.advance(300s);
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(queue.recording(id));
    EXPECT_FALSE(queue.serverUnreachable());
    EXPECT_EQ(queue.retryDelay(), 5s);
}

// Takes one finished recording through offline, metered but not allowed, metered and allowed, and
// unmetered, checking at each stage what has been sent.
TEST(UploadProtocol, NetworkStatesGateTheRun)
{
    // The setting has to be there before the fixture is built, because the session's upload
    // connections take their rule for metered networks at construction. Changing it later affects
    // the queue's state but not those connections.
    UserDefaults::setValue(QStringLiteral("uploadOverCellular"), false);
    UploadFixture f;
    auto &queue = f.start();
    EXPECT_EQ(queue.network(), UploadQueue::NetworkState::online);

    f.network.set({.satisfied = false});
    // A network change reaches the queue through the event loop. Without this call network() would
    // still give the previous state.
    QCoreApplication::processEvents();
    EXPECT_EQ(queue.network(), UploadQueue::NetworkState::offline);
    const QUuid id = f.recorded({{0, 0}});
    queue.setUserId(f.userId);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.standin.requests().isEmpty());

    f.network.set({.satisfied = true, .expensive = true});
    QCoreApplication::processEvents();
    EXPECT_EQ(queue.network(), UploadQueue::NetworkState::waitingForWiFi);
    // Even an explicit kick must send nothing while the queue is waiting for Wi-Fi, although a
    // finished recording and a signed-in user are both present.
    queue.kick();
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.standin.requests().isEmpty());

    // Allowed again: the next metered path counts as online and starts a run. The
    // upload connections keep the rule they were built with, so chunks wait for an
    // unmetered network (retrying) rather than going out over the metered one.
    UserDefaults::remove(QStringLiteral("uploadOverCellular"));
    f.network.set({.satisfied = true, .expensive = true});
    QCoreApplication::processEvents();
    EXPECT_EQ(queue.network(), UploadQueue::NetworkState::online);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(queue.recording(id));
    // Only the chunk requests are held to zero. The recording is still listed, so nothing was
    // given up while the audio waited for another network.
    EXPECT_EQ(f.standin.count("PUT", QStringLiteral("/v1/meetings/*")), 0);

    f.network.set({.satisfied = true, .expensive = false});
    f.clock.advance(5s);
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(queue.recording(id));
}

// Covers both ends of a discard: one that interrupts a running upload and succeeds, and one whose
// request to the service fails and must leave the recording as it was.
TEST(UploadProtocol, DiscardDuringAnUpload)
{
    UploadFixture f;
    auto &queue = f.start();
    queue.setUserId(f.userId);
    const LocalRecording r = queue.begin(QStringLiteral("auto"), f.userId, std::nullopt, std::nullopt);
    ASSERT_TRUE(f.settle());
    f.writeChunks(r.id, {{0, 0}, {0, 1}, {0, 2}});
    // The delay is added after the meeting was created and holds each chunk's answer back for 300
    // ms, which leaves time to discard while the first PUT is open.
    f.standin.addFault(StandinFault::slow("PUT", QStringLiteral("/v1/meetings/*"), 300ms));
    queue.finish(r.id, 30000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.standin.count("PUT", QStringLiteral("/v1/meetings/*")) == 1; }));

    // The user discards while the first chunk is on its way.
    ASSERT_TRUE(awaitTask(queue.discard(r.id)).ok());
    EXPECT_FALSE(queue.recording(r.id));
    EXPECT_FALSE(QFileInfo::exists(f.folder(r.id)));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.meetings().deleted.size(), 1);
    // Still one PUT: the discard stops the stream, so chunks 0:1 and 0:2 are not sent to a meeting
    // that is being deleted.
    EXPECT_EQ(f.standin.count("PUT", QStringLiteral("/v1/meetings/*")), 1);
    EXPECT_EQ(f.standin.count("POST", QStringLiteral("/v1/meetings/:id/finalize")), 0);
    // Calling off an upload ends its request early, and that must not be reported as an error.
    EXPECT_TRUE(f.reporter.captures().isEmpty());

    // A discard whose DELETE fails keeps everything and throws for the caller to show.
    f.standin.addFault(StandinFault::failWith("POST", QStringLiteral("/v1/meetings/:id/finalize"), 503, {}, {}, -1));
    const QUuid second = f.recorded({{0, 0}});
    ASSERT_TRUE(f.settle());
    // The failing finalize leaves the recording unfinished on the service but with a meeting id.
    // Without that id the discard would have no meeting to delete and the fault below would not be
    // hit.
    ASSERT_TRUE(queue.recording(second)->meetingId);
    f.standin.addFault(StandinFault::failWith("DELETE", QStringLiteral("/v1/meetings/*"), 502));
    const auto outcome = awaitTask(queue.discard(second));
    // The error carries the service's status to the caller. The recording and its folder are
    // checked afterwards because local audio may go only once the DELETE has succeeded.
    ASSERT_TRUE(outcome.errorAs<APIError>());
    EXPECT_EQ(outcome.errorAs<APIError>()->status(), 502);
    EXPECT_TRUE(queue.recording(second));
    EXPECT_TRUE(QFileInfo::exists(f.folder(second)));
}

// Follows a recording whose last ".part" file cannot be renamed, through finish, a useless retry
// and a successful one. Alongside it checks which recordings and meeting id the user gets to see.
TEST(UploadProtocol, AnUnsavedLastPartWaitsForRetryAndTheListsFollowTheUser)
{
    UploadFixture f;
    auto &queue = f.start();
    queue.setUserId(f.userId);
    const LocalRecording r = queue.begin(QStringLiteral("auto"), f.userId, std::nullopt, std::nullopt);
    queue.setActiveRecordingId(r.id);
    EXPECT_TRUE(queue.visibleRecordings().isEmpty()) << "the recording being captured is shown on its own";
    ASSERT_TRUE(f.settle());
    f.writeChunks(r.id, {{0, 0}});
    // The chunk being written when the writer failed, and it cannot be put in
    // place now (a folder holds its name).
    writeFile(f.folder(r.id) + QStringLiteral("/take-0-1.aac.part"), adtsFrames(2));
    QDir(f.folder(r.id)).mkdir(QStringLiteral("take-0-1.aac"));
    // Finishing still records the duration and ends the active state, but finished stays false.
    // Finalizing now would close the meeting without the last piece of audio.
    queue.finish(r.id, 12000);
    ASSERT_TRUE(f.settle());
    auto kept = queue.recording(r.id);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(queue.activeRecordingId().isNull());
    EXPECT_FALSE(kept->finished);
    EXPECT_EQ(kept->durationMs, 12000);
    EXPECT_EQ(kept->failure, UploadTexts::lastPartNotSaved());
    EXPECT_EQ(f.standin.count("POST", QStringLiteral("/v1/meetings/:id/finalize")), 0);
    ASSERT_EQ(queue.visibleRecordings().size(), 1);
    EXPECT_EQ(queue.lastRecordingMeetingId(), kept->meetingId);

    // Retry while the part still cannot be put in place: the same text, nothing sent.
    queue.retry(r.id);
    // retry() tries the repair again before any upload. As long as the directory blocks the name,
    // the result is the same failure and not an upload with a missing chunk.
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(queue.recording(r.id)->failure, UploadTexts::lastPartNotSaved());

    // An unknown id changes nothing and starts no run.
    queue.retry(QUuid::createUuid());
    EXPECT_FALSE(queue.isRunning());

    // Once the way is clear, retry repairs it and the recording goes up whole.
    QDir(f.folder(r.id)).rmdir(QStringLiteral("take-0-1.aac"));
    // Two frames less 5 bytes leave one whole frame and a torn one. The repair cuts the file back
    // to the whole frame, which is why the service ends up with adtsFrames(1) as chunk 0:1.
    writeFile(f.folder(r.id) + QStringLiteral("/take-0-1.aac.part"), adtsFrames(2).chopped(5));
    queue.retry(r.id);
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(queue.recording(r.id));
    // Looked up by the meeting id from before the failure: the retry continues the same meeting,
    // and the duration given to finish() has survived with it.
    const auto *meeting = f.meetings().find(*kept->meetingId);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->chunks.value({0, 1}), adtsFrames(1));
    EXPECT_EQ(meeting->durationMs, 12000);
    // The recording has left the list, yet its meeting can still be named, so the value no longer
    // depends on a local recording being there.
    EXPECT_EQ(queue.lastRecordingMeetingId(), kept->meetingId);

    // Signed out, nothing is listed or named.
    queue.setUserId({});
    EXPECT_FALSE(queue.lastRecordingMeetingId());
}

TEST(UploadProtocol, ASignInDuringATokenRefreshDoesNotParkTheRecording)
{
    UploadFixture f;
    auto &queue = f.start();
    queue.setUserId(f.userId);
    // A chunk's token is refused; the refresh it starts is slow, and the user
    // signs in again meanwhile, which calls the waiting upload off.
    f.standin.addFault(StandinFault::failWith("PUT", QStringLiteral("/v1/meetings/*"), 401,
                                              QStringLiteral("unauthorized"), QStringLiteral("Sign in.")));
    f.standin.addFault(StandinFault::slow("POST", QStringLiteral("/v1/auth/refresh"), 500ms));
    const QUuid id = f.recorded({{0, 0}, {0, 1}});
    // The sign-in must fall inside the refresh. Waiting for the refresh request to arrive, while
    // its answer is held back for 500 ms, fixes that order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.standin.count("POST", QStringLiteral("/v1/auth/refresh")) == 1; }));
    f.session->client()->applyAuth(AuthResponse::fromJson(f.standin.signIn(f.userId)));
    queue.setUserId(f.userId);
    ASSERT_TRUE(f.settle());

    // The recording must be gone, not left waiting as after a refused session. The text after <<
    // is evaluated only if the expectation fails, that is when the recording exists and can be
    // dereferenced.
    EXPECT_FALSE(queue.recording(id)) << queue.recording(id)->failure.value_or(QString()).toStdString();
    EXPECT_TRUE(f.reporter.captures().isEmpty());
    // One meeting, finalized once: the interrupted run and the one after the sign-in worked on the
    // same meeting and did not both complete it.
    ASSERT_EQ(f.meetings().meetings.size(), 1);
    EXPECT_EQ(f.meetings().meetings.begin()->finalizeCount, 1);
}

TEST(UploadProtocol, AFolderThatCannotBeListedIsNotAnEmptyRecording)
{
    UploadFixture f;
    auto &queue = f.start();
    queue.setUserId(f.userId);
    // Settling before the folder is damaged gives the recording a meeting on the service, so the
    // check on deleted meetings below has something to protect.
    const LocalRecording r = queue.begin(QStringLiteral("auto"), f.userId, std::nullopt, std::nullopt);
    ASSERT_TRUE(f.settle());
    // Its folder turns unreadable (a file in its place) as the recording finishes.
    QDir(f.folder(r.id)).removeRecursively();
    writeFile(f.folder(r.id), "not a folder");
    queue.finish(r.id, 60000);
    ASSERT_TRUE(f.settle());
    const auto kept = queue.recording(r.id);
    ASSERT_TRUE(kept);
    // A failed listing says nothing about how many chunks there are. The queue therefore sets no
    // failure, keeps the meeting and schedules one retry; the trouble is local, so the server does
    // not count as unreachable.
    EXPECT_FALSE(kept->failure);
    EXPECT_TRUE(f.meetings().deleted.isEmpty());
    EXPECT_EQ(f.clock.sleeperCount(), 1u);
    EXPECT_FALSE(queue.serverUnreachable());

    // Readable again, with a chunk cut by the crash that made it unreadable:
    // the cut chunk is repaired and sent too, not left behind.
    QFile::remove(f.folder(r.id));
    QDir().mkpath(f.folder(r.id));
    f.writeChunks(r.id, {{0, 0}});
    const QByteArray cut = adtsFrames(3, 40, 'x');
    // Three frames less 5 bytes leave two whole ones, the amount expected on the service at the
    // end.
    writeFile(f.folder(r.id) + QStringLiteral("/take-0-1.aac.part"), cut.left(cut.size() - 5));
    // Removing the folder took the manifest with it, so the copy held here is written back before
    // the clock releases the retry.
    kept->save(f.root.path());
    f.clock.advance(5s);
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(queue.recording(r.id));
    const auto *meeting = f.meetings().find(queue.lastFinalized()->meetingId);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->chunks.size(), 2);
    EXPECT_EQ(meeting->chunks.value({0, 1}), adtsFrames(2, 40, 'x'));
}

TEST(UploadProtocol, AClosedMeetingIsDoneOnlyWhenTheServiceHoldsEveryChunk)
{
    {
        SCOPED_TRACE("finalized, but its answer and the saved progress were lost: nothing is missing");
        UploadFixture f;
        auto &queue = f.start();
        // The service carries out the finalize but its answer is lost, so the queue keeps a
        // recording whose meeting is already closed.
        f.standin.addFault(StandinFault::dropAnswer("POST", QStringLiteral("/v1/meetings/:id/finalize")));
        const QUuid id = f.recorded({{0, 0}, {0, 1}});
        queue.setUserId(f.userId);
        ASSERT_TRUE(f.settle());
        ASSERT_TRUE(queue.recording(id));
        // The next launch finds a manifest that never learnt of the chunks.
        LocalRecording stale = *queue.recording(id);
        // The old queue must go before start() builds the next one. start() assigns the new queue
        // over the old, so without this both would exist for a moment and the new one would not
        // own the folder. The reference named queue is invalid from here.
        f.queue.reset();
        stale.uploaded.clear();
        ASSERT_TRUE(stale.save(f.root.path()));
        auto &again = f.start();
        again.setUserId(f.userId);
        ASSERT_TRUE(f.settle());
        // The manifest claims no uploaded chunks and the meeting is closed, yet the service has
        // both. Completion is judged by what the service holds, so the recording counts as done
        // and its folder is removed.
        EXPECT_FALSE(again.recording(id));
        EXPECT_FALSE(QFileInfo::exists(f.folder(id)));
    }
    {
        SCOPED_TRACE("closed by the service before the last chunks arrived: their audio stays");
        UploadFixture f;
        auto &queue = f.start();
        queue.setUserId(f.userId);
        const LocalRecording r = queue.begin(QStringLiteral("auto"), f.userId, std::nullopt, std::nullopt);
        f.writeChunks(r.id, {{0, 0}});
        queue.kick();
        // The first chunk has to be on the service before the meeting is closed; otherwise the
        // test would show a meeting with no audio at all, not one that is short of its last two
        // chunks.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return f.meetings().meetings.size() == 1 && f.meetings().meetings.begin()->chunks.size() == 1; }));
        ASSERT_TRUE(f.settle());
        f.meetings().meetings.begin()->recording = false; // closed on the service
        f.writeChunks(r.id, {{0, 1}, {0, 2}});
        queue.finish(r.id, 30000);
        ASSERT_TRUE(f.settle());

        const auto kept = queue.recording(r.id);
        ASSERT_TRUE(kept);
        // The service holds 0:0 but not 0:1 and 0:2, so the closed meeting cannot count as done.
        // The files stay because they are the only copy of that audio.
        EXPECT_EQ(kept->failure, UploadTexts::closedBeforeAllAudio());
        EXPECT_TRUE(queue.isVisible(*kept));
        EXPECT_TRUE(QFileInfo::exists(f.folder(r.id) + QStringLiteral("/take-0-2.aac")));
        EXPECT_TRUE(f.reporter.captures().isEmpty());
        // Parked: the next passes leave it alone, and Discard keeps what the
        // service holds.
        queue.kick();
        ASSERT_TRUE(f.settle());
        EXPECT_TRUE(awaitTask(queue.discard(r.id)).ok());
        EXPECT_FALSE(queue.recording(r.id));
        // The meeting is closed and holds audio that was accepted earlier, so this discard removes
        // the local side without a DELETE.
        EXPECT_TRUE(f.meetings().deleted.isEmpty());
    }
}

// Here nothing at all is left at the folder's path, unlike a path that exists but cannot be
// listed. That case is retried, while this one must end in a failure text with no timer.
TEST(UploadProtocol, ARecordingWhoseFolderIsGoneIsShownNotRetriedForEver)
{
    UploadFixture f;
    auto &queue = f.start();
    queue.setUserId(f.userId);
    const LocalRecording r = queue.begin(QStringLiteral("auto"), f.userId, std::nullopt, std::nullopt);
    f.writeChunks(r.id, {{0, 0}});
    ASSERT_TRUE(f.settle());
    QDir(f.folder(r.id)).removeRecursively();
    queue.finish(r.id, 30000);
    ASSERT_TRUE(f.settle());

    // Allows a few retries before the recording is parked, and stops as soon as no timer is
    // pending. retryDelay() is at least as long as the pending wait, so each advance is enough to
    // fire it.
    for (int pass = 0; pass < 5 && f.clock.sleeperCount() > 0; ++pass) {
        f.clock.advance(queue.retryDelay());
        ASSERT_TRUE(f.settle());
    }
    const auto kept = queue.recording(r.id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->failure, UploadTexts::filesMissing());
    EXPECT_EQ(f.clock.sleeperCount(), 0u);
    EXPECT_FALSE(queue.serverUnreachable());
    // Discard removes it and leaves the service's meeting alone.
    EXPECT_TRUE(awaitTask(queue.discard(r.id)).ok());
    EXPECT_FALSE(queue.recording(r.id));
    EXPECT_TRUE(f.meetings().deleted.isEmpty());
}

// Three services with different gaps: a chunk missing on disk, chunks forgotten once, and a chunk
// lost every time. Only the second can be closed by sending again; the other two must end with a
// failure, not an endless loop.
TEST(UploadProtocol, AGapNoFileFillsIsParkedNotLoopedOn)
{
    UploadFixture f;
    auto &queue = f.start();
    // Take 0 lost its chunk 2 on disk: the service keeps asking for it.
    const QUuid id = f.recorded({{0, 0}, {0, 1}, {0, 3}});
    queue.setUserId(f.userId);
    ASSERT_TRUE(f.settle());
    const auto kept = queue.recording(id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->failure, UploadTexts::chunksMissing());
    EXPECT_FALSE(kept->isMeetingDeleted());
    // The limits keep the queue from looping: a second finalize may confirm the gap, but the three
    // files present are each sent once, since sending them again cannot produce chunk 2.
    EXPECT_LE(f.standin.count("POST", QStringLiteral("/v1/meetings/:id/finalize")), 2);
    EXPECT_EQ(f.standin.count("PUT", QStringLiteral("/v1/meetings/*")), 3);

    // A service that lost what it had: the refreshed list makes the next pass send it again.
    UploadFixture g;
    auto &other = g.start();
    const QUuid whole = g.recorded({{0, 0}, {0, 1}});
    other.setUserId(g.userId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !g.meetings().meetings.isEmpty(); }));
    // The id is known only once the meeting has been created, so the test waits for that and then
    // marks the meeting to lose its chunks when finalize arrives.
    g.meetings().forgetOnFinalize.insert(g.meetings().meetings.begin()->id);
    ASSERT_TRUE(g.settle());
    EXPECT_FALSE(other.recording(whole));
    // Two chunks sent twice: the first round was forgotten at finalize, and the list the service
    // returned made the queue send both again.
    EXPECT_EQ(g.standin.count("PUT", QStringLiteral("/v1/meetings/*")), 4);

    // A service that takes a chunk and keeps losing it: sending it again cannot
    // close the gap either, so the recording is parked after a bounded few tries.
    UploadFixture h;
    auto &third = h.start();
    h.standin.addFault(StandinFault::failWithBody("PUT", QStringLiteral("/v1/meetings/:id/chunks/0/1"), 200, "{}", -1));
    const QUuid lost = h.recorded({{0, 0}, {0, 1}, {0, 2}});
    third.setUserId(h.userId);
    ASSERT_TRUE(h.settle());
    const auto parked = third.recording(lost);
    ASSERT_TRUE(parked);
    EXPECT_EQ(parked->failure, UploadTexts::chunksMissing());
    // Upper bounds, not exact counts: what matters is that the attempts end, here after at most
    // four finalizes and four sends of the lost chunk.
    EXPECT_LE(h.standin.count("POST", QStringLiteral("/v1/meetings/:id/finalize")), 4);
    EXPECT_LE(h.standin.count("PUT", QStringLiteral("/v1/meetings/:id/chunks/0/1")), 4);
}

// Chunk 2 fails every time, so the stream stops after 0:0 and 0:1. Those two must already be in
// the manifest on disk, because a restarted process has nothing else to tell it what was sent.
TEST(UploadProtocol, ChunksTheServiceHoldsReachTheManifestWhenTheStreamStops)
{
    UploadFixture f;
    auto &queue = f.start();
    queue.setUserId(f.userId);
    f.standin.addFault(StandinFault::failWith("PUT", QStringLiteral("/v1/meetings/:id/chunks/0/2"), 500, {}, {}, -1));
    const QUuid id = f.recorded({{0, 0}, {0, 1}, {0, 2}, {0, 3}});
    ASSERT_TRUE(f.settle());
    // Counts every PUT so far, including failed ones, so the check after the restart measures only
    // what the next queue sends.
    const int putsBefore = f.standin.count("PUT", QStringLiteral("/v1/meetings/*"));

    // The next process reads the manifest and puts only what the service lacks.
    const auto onDisk = LocalRecording::fromJson(
        QJsonDocument::fromJson(readFile(f.folder(id) + QStringLiteral("/manifest.json"))).object());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->uploaded, (QSet<QString>{QStringLiteral("0:0"), QStringLiteral("0:1")}));
    // Destroying the first queue gives up the folder, so that the next one can own it and load the
    // manifest.
    f.queue.reset();
    f.standin.clearFaults();
    f.start().setUserId(f.userId);
    ASSERT_TRUE(f.settle());
    // Two more PUTs, for 0:2 and 0:3. A higher count would mean that chunks already on the service
    // were sent again.
    EXPECT_EQ(f.standin.count("PUT", QStringLiteral("/v1/meetings/*")), putsBefore + 2);
    EXPECT_TRUE(f.queue->recordings().isEmpty());
}

// A success answer that does not decode (a 200 "{}" from a broken service or a
// proxy) proves nothing: it is a transient error, the back-off grows and the
// server shows as unreachable, until a real answer comes.
TEST(UploadProtocol, AnUndecodableSuccessAnswerIsATransientError)
{
    UploadFixture f;
    auto &queue = f.start();
    f.standin.addFault(StandinFault::failWithBody("POST", QStringLiteral("/v1/meetings"), 200, "{}", -1));
    const QUuid id = f.recorded({{0, 0}});
    queue.setUserId(f.userId);
    ASSERT_TRUE(f.settle());

    const QString create = QStringLiteral("/v1/meetings");
    for (const auto wait : {5s, 10s, 20s}) {
        SCOPED_TRACE(wait.count());
        ASSERT_EQ(f.clock.sleeperCount(), 1u);
        const int requests = f.standin.count("POST", create);
        f.clock.advance(wait);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.standin.count("POST", create) > requests; }));
        ASSERT_TRUE(f.settle());
    }
    EXPECT_TRUE(queue.serverUnreachable());
    // retryDelay() runs one step ahead of the pending timer. The failures so far set timers of 5,
    // 10, 20 and now 40 s, so the value for the next failure is 80 s, while 40 s is enough to fire
    // the current one.
    EXPECT_EQ(queue.retryDelay(), 80s);
    // The answer had status 200 but no usable meeting, so no id may be stored from it; the next
    // attempt has to create the meeting again.
    EXPECT_FALSE(queue.recording(id)->meetingId);
    EXPECT_FALSE(queue.recording(id)->failure);

    f.standin.clearFaults();
    f.clock.advance(40s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !queue.recording(id); }));
    EXPECT_FALSE(queue.serverUnreachable());
    EXPECT_EQ(queue.retryDelay(), 5s);
}

// What goes out is whole ADTS frames only: a chunk whose framing breaks off
// (a crash before the disk had its last blocks) is cut to its whole frames;
// one without a single whole frame, or far larger than any chunk,
// is never sent, and the recording says it is damaged.
TEST(UploadProtocol, AChunkWithBrokenFramingIsNeverSentAsItIs)
{
    UploadFixture f;
    auto &queue = f.start();
    // Writes the bytes straight to finished chunk names, without the ".part" step, so the check
    // for broken framing has to happen when a chunk is about to be sent.
    const auto recordWith = [&](const QByteArray &first, const QByteArray &second) {
        const LocalRecording r = queue.begin(QStringLiteral("auto"), f.userId, std::nullopt, std::nullopt);
        writeFile(f.folder(r.id) + QStringLiteral("/take-0-0.aac"), first);
        writeFile(f.folder(r.id) + QStringLiteral("/take-0-1.aac"), second);
        queue.finish(r.id, 20000);
        return r.id;
    };
    const QByteArray twoFrames = adtsFrames(2);
    // The tail begins with FF F1, the start of an ADTS header, so looking for the sync bytes alone
    // would accept it. No whole frame follows, and the chunk is cut after its two good frames.
    const QUuid cut = recordWith(twoFrames + QByteArray("\xFF\xF1 tail of a torn write"), adtsFrames(1));
    const QUuid zeros = recordWith(twoFrames, QByteArray(600, '\0'));
    const QUuid huge = recordWith(twoFrames, {});
    // Done before the user is set, so the file has its full size when the upload looks at it. The
    // LL suffix is needed because 64 << 30 does not fit in a 32-bit int.
    ASSERT_TRUE(QFile::resize(f.folder(huge) + QStringLiteral("/take-0-1.aac"), 64LL << 30)); // sparse
    queue.setUserId(f.userId);
    ASSERT_TRUE(f.settle());

    EXPECT_FALSE(queue.recording(cut)); // finalized
    // The two damaged recordings have meetings as well: their good first chunk is sent, and the
    // failure concerns only the second.
    EXPECT_EQ(f.meetings().meetings.size(), 3);
    for (const auto &meeting : std::as_const(f.meetings().meetings)) {
        EXPECT_EQ(meeting.chunks.value({0, 0}), twoFrames);
        // Holds for all three meetings: chunk 0:1 is either the good one from the cut recording or
        // absent. Zeros or part of the huge file would fail here.
        EXPECT_TRUE(!meeting.chunks.contains({0, 1}) || meeting.chunks.value({0, 1}) == adtsFrames(1));
    }
    for (const QUuid &id : {zeros, huge}) {
        ASSERT_TRUE(queue.recording(id));
        EXPECT_EQ(queue.recording(id)->failure, UploadTexts::damagedChunk());
    }
}
