// The upload run of UploadQueue: create, put every chunk, finalize, and the rules
// for what the service or the network answers.
#include "uploads/UploadQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

#include "platform/Clock.h"
#include "platform/CrashReporter.h"
#include "service/APIClient.h"
#include "service/APIError.h"
#include "service/Endpoint.h"
#include "service/ErrorText.h"
#include "service/ServiceJson.h"
#include "service/TransportError.h"
#include "uploads/Adts.h"
#include "uploads/RecordingFolder.h"
#include "uploads/RecordingTitles.h"
#include "uploads/UploadTexts.h"
#include "uploads/UploadsLog.h"

using namespace std::chrono_literals;

namespace {

constexpr auto firstRetryDelay = 5000ms;
constexpr auto longestRetryDelay = 300000ms;
// How often finalize may answer "missing_chunks" for gaps that no local chunk
// file fills before the recording is parked for the user.
constexpr int gapAnswersBeforeParking = 2;
// Passes in a row that find a finished recording's folder gone before it is
// parked for the user.
constexpr int missingFolderPassesBeforeParking = 3;
// While chunks stream out, what the service holds reaches the manifest at most
// this often (and whenever the stream stops): a crash costs at most this much
// uploading again (the service keeps one chunk per take and seq), and a backlog
// does not rewrite and sync the manifest for every chunk.
constexpr auto progressSaveInterval = 1000ms;

// Runs its action when the scope ends, however it ends.
template<typename Action> struct AtScopeEnd
{
    Action action;
    ~AtScopeEnd() { action(); }
};

// A chunk file that exists by name but cannot be read.
class ChunkReadError : public std::exception
{
public:
    explicit ChunkReadError(QString text) : m_text(std::move(text)), m_what(m_text.toUtf8()) {}
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_text;
    QByteArray m_what;
};

// A recording folder that cannot be listed. It is not an empty recording:
// the run tries again later instead of deleting the meeting.
class FolderUnavailable : public std::exception
{
public:
    const char *what() const noexcept override { return "recording folder cannot be listed"; }
};

std::optional<APIError> serviceError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// For the log: what the error says of itself, in English.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.message();
    } catch (const ChunkReadError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// For the user, kept as the failure of a refused recording.
QString refusalText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ChunkReadError &e) {
        return e.text();
    } catch (...) {}
    return errorText(error);
}

// A step called off by the service client itself: the session changed (a sign-in
// or a sign-out) while the step waited for its token.
bool isCalledOff(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isLocalFolderError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FolderUnavailable &) {
        return true;
    } catch (...) {
        return false;
    }
}

// "/v1/meetings/<id>" and what follows it; the id from the service is one
// encoded segment, whatever it holds.
QString meetingPath(const QString &meetingId, const QString &tail = {})
{
    QString path = Endpoint::pathWith({u"v1", u"meetings", meetingId});
    if (!tail.isEmpty())
        path += u'/' + tail;
    return path;
}

QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}

void UploadQueue::kick()
{
    if (!m_store.ownsRecordings())
        return;
    if (m_isRunning) {
        m_needsRerun = true;
        return;
    }
    setRunning(true);
    run(); // a task on this thread; it ends by clearing isRunning
}

QCoro::Task<> UploadQueue::run()
{
    QPointer<UploadQueue> self(this);
    for (;;) {
        m_needsRerun = false;
        m_store.saveOutstanding();
        QList<QUuid> ids;
        ids.reserve(m_store.recordings().size());
        for (const auto &recording : m_store.recordings())
            ids.append(recording.id);
        m_pendingError = nullptr;
        bool passEnded = false;
        for (const QUuid &id : ids) {
            if (m_network != NetworkState::online) {
                m_pendingError = nullptr;
                setRunning(false);
                co_return;
            }
            std::exception_ptr error;
            try {
                co_await process(id, false);
            } catch (...) {
                error = std::current_exception();
            }
            if (!self)
                co_return;
            if (!error)
                continue;
            const AfterError after = handleError(id, error);
            if (after == AfterError::stopRun) {
                m_pendingError = nullptr;
                setRunning(false);
                co_return;
            }
            if (after == AfterError::endPass) {
                passEnded = true;
                break;
            }
        }
        if (!passEnded && m_pendingError)
            scheduleRetry(m_pendingError);
        m_pendingError = nullptr;
        if (!m_needsRerun)
            break;
    }
    setRunning(false);
}

QCoro::Task<> UploadQueue::process(QUuid id, bool recreated)
{
    QPointer<UploadQueue> self(this);
    const LocalRecording *found = m_store.find(id);
    if (!found || m_userId.isEmpty() || found->userId != m_userId)
        co_return;
    const LocalRecording recording = *found;

    if (recording.isDiscarded()) {
        if (recording.meetingId) {
            co_await deleteMeeting(*recording.meetingId);
        } else {
            // A meeting that was never created must still be created and deleted,
            // so the service counts the recording as given up.
            try {
                const QString meetingId = co_await createMeeting(recording);
                if (!self)
                    co_return;
                co_await deleteMeeting(meetingId);
            } catch (const APIError &e) {
                if (!(e.status() == 403 && e.code() == u"audio_limit_reached"))
                    throw;
            }
        }
        if (!self)
            co_return;
        Q_EMIT m_api->brevantoMeetingChanged();
        remove(id);
        co_return;
    }

    if (recording.failure)
        co_return; // parked until retry

    const bool finished = recording.finished;
    QString meetingId = recording.meetingId.value_or(QString());
    if (!recording.meetingId) {
        meetingId = co_await createMeeting(recording);
        if (!self)
            co_return;
    }

    bool expired = false;
    try {
        const LocalRecording *current = m_store.find(id);
        if (!current)
            co_return;
        LocalRecording fresh = *current;
        co_await uploadChunks(std::move(fresh), meetingId, finished);
    } catch (const APIError &e) {
        if (e.code() != u"recording_expired" || recreated)
            throw;
        expired = true;
    }
    if (!self || !expired)
        co_return;
    qCInfo(lcUploads) << "recording expired on server, recreating";
    report("recording expired on server, recreating", {});
    m_store.update(id, [](LocalRecording &r) {
        r.meetingId.reset();
        r.uploaded.clear();
    });
    co_await process(id, true);
}

QCoro::Task<QString> UploadQueue::createMeeting(LocalRecording recording)
{
    QPointer<UploadQueue> self(this);
    auto body = [&](bool withEvent) {
        QJsonObject json{
            {QStringLiteral("title"), recording.title},
            {QStringLiteral("titleSource"), recording.titleSource},
            {QStringLiteral("language"), recording.language},
            {QStringLiteral("clientRef"), LocalRecording::idText(recording.id)},
            {QStringLiteral("recordedAt"), RecordingTitles::recordedAtString(recording.createdAt, m_clock->wallNow())},
            {QStringLiteral("client"), QStringLiteral("macos")},
        };
        if (withEvent && recording.calendarEventId)
            json.insert(u"calendarEventId", *recording.calendarEventId);
        if (recording.channels)
            json.insert(u"channels", *recording.channels);
        return jsonBytes(json);
    };
    auto endpoint = [&](bool withEvent) {
        return makeEndpoint("POST", QStringLiteral("/v1/meetings"), body(withEvent), "application/json");
    };

    QByteArray answer;
    bool unknownEvent = false;
    try {
        Endpoint withEvent = endpoint(true);
        answer = co_await send(std::move(withEvent), false, Answer::decoded);
    } catch (const APIError &e) {
        if (e.code() != u"unknown_event")
            throw;
        unknownEvent = true;
    }
    if (unknownEvent) {
        if (!self)
            throw CancellationError();
        Endpoint withoutEvent = endpoint(false);
        answer = co_await send(std::move(withoutEvent), false, Answer::decoded);
    }
    if (!self)
        throw CancellationError();

    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    const QJsonValue id = doc.object().value(u"id");
    if (!doc.isObject() || !id.isString())
        throw DecodeError(QStringLiteral("id"), QStringLiteral("missing"), QStringLiteral("Created"));
    markReachable();
    m_store.update(recording.id, [&](LocalRecording &r) { r.meetingId = id.toString(); });
    co_return id.toString();
}

QCoro::Task<> UploadQueue::uploadChunks(LocalRecording recording, QString meetingId, bool finished)
{
    QPointer<UploadQueue> self(this);
    const QUuid id = recording.id;
    // A finished recording's cut chunk is repaired before the listing, also when
    // its folder could not be read when it finished: finalizing without it would
    // lose the end of the meeting.
    if (finished && id != m_activeRecordingId && !RecordingFolder::recoverPartialChunks(m_store.folderOf(id)).complete)
        throw FolderUnavailable();
    const auto listed = RecordingFolder::chunkFiles(m_store.folderOf(id));
    if (!listed)
        throw FolderUnavailable();
    const QList<ChunkFile> chunks = *listed;
    m_missingFolders.remove(id);

    auto lastSave = m_clock->monotonicNow();
    bool unsaved = false;
    const auto saveProgress = [&] {
        if (!self)
            return; // the queue is gone, and its records with it
        if (unsaved)
            m_store.persist(id);
        unsaved = false;
        lastSave = m_clock->monotonicNow();
    };
    const AtScopeEnd<decltype(saveProgress) &> saveAtEnd{saveProgress};

    for (const ChunkFile &chunk : chunks) {
        const LocalRecording *current = m_store.find(id);
        if (!current)
            continue;
        if (current->uploaded.contains(LocalRecording::chunkKey(chunk.take, chunk.seq)))
            continue;
        if (current->isDiscarded())
            co_return;
        bool notRecording = false;
        try {
            co_await uploadChunk(chunk, meetingId);
        } catch (const APIError &e) {
            if (e.code() == u"not_recording" && finished)
                notRecording = true;
            else if (e.code() == u"not_found")
                throw APIError(404, QStringLiteral("not_found"), UploadTexts::deletedOnServer());
            else
                throw;
        }
        if (!self)
            co_return;
        if (notRecording) {
            // The service closed this meeting. After a finalize whose answer was
            // lost it holds every chunk, and the recording is done; closed early,
            // it lacks some, and their files stay with the user.
            const QSet<QString> onServer = co_await serviceChunks(meetingId);
            if (!self)
                co_return;
            bool complete = true;
            for (const ChunkFile &file : chunks)
                complete = complete && onServer.contains(LocalRecording::chunkKey(file.take, file.seq));
            if (complete) {
                remove(id);
                co_return;
            }
            qCWarning(lcUploads) << "recording" << id
                                 << "closed on the service before all of its chunks arrived; parked";
            m_store.update(id, [&](LocalRecording &r) {
                r.uploaded = onServer;
                r.failure = UploadTexts::closedBeforeAllAudio();
                r.keepServiceMeeting = true;
            });
            co_return;
        }
        m_store.update(
            id, [&](LocalRecording &r) { r.uploaded.insert(LocalRecording::chunkKey(chunk.take, chunk.seq)); },
            RecordingStore::Persist::later);
        unsaved = true;
        if (m_clock->monotonicNow() - lastSave >= progressSaveInterval)
            saveProgress();
    }
    saveProgress();

    if (!finished)
        co_return;
    const LocalRecording *current = m_store.find(id);
    if (!current)
        co_return;
    if (!chunks.isEmpty()) {
        LocalRecording fresh = *current;
        co_await finalize(std::move(fresh), meetingId, chunks);
        co_return;
    }

    // A finished recording with no chunk file at all.
    const LocalRecording fresh = *current;
    co_await deleteMeeting(meetingId);
    if (!self || !m_store.find(id))
        co_return;
    if (!fresh.durationMs || *fresh.durationMs >= 5000) {
        report("recording has no audio",
               {{QStringLiteral("durationMs"), fresh.durationMs.value_or(-1)},
                {QStringLiteral("appEnded"), !fresh.durationMs.has_value()}},
               true);
        markNoAudio(id);
    } else {
        remove(id);
    }
}

QCoro::Task<> UploadQueue::uploadChunk(ChunkFile chunk, QString meetingId)
{
    QString problem;
    bool unfit = false;
    std::optional<QByteArray> bytes =
        RecordingFolder::readSmallFile(chunk.path, RecordingFolder::maxChunkBytes, &problem, &unfit);
    if (!bytes) {
        qCWarning(lcUploads) << "cannot read" << chunk.path << ":" << problem;
        throw ChunkReadError(unfit ? UploadTexts::damagedChunk() : problem);
    }
    // What the service gets is whole ADTS frames, never a file whose framing
    // breaks off (a crash before the disk had its last blocks, a damaged disk).
    const qsizetype whole = Adts::validLength(*bytes);
    if (whole == 0) {
        qCWarning(lcUploads) << chunk.path << "holds not one whole audio frame";
        throw ChunkReadError(UploadTexts::damagedChunk());
    }
    if (whole < bytes->size()) {
        qCWarning(lcUploads) << chunk.path << "is damaged after" << whole << "of" << bytes->size()
                             << "bytes; cut to its whole frames";
        report("damaged audio chunk cut to its whole frames",
               {{QStringLiteral("take"), chunk.take}, {QStringLiteral("seq"), chunk.seq}}, true);
        // Cut on disk too, so the file says what the service holds; a file that
        // cannot be cut now is cut the same way at the next try.
        RecordingFolder::cutFile(chunk.path, whole);
        bytes->truncate(whole);
    }
    Endpoint put =
        makeEndpoint("PUT", meetingPath(meetingId, QStringLiteral("chunks/%1/%2").arg(chunk.take).arg(chunk.seq)),
                     std::move(*bytes), "audio/aac");
    co_await send(std::move(put), true);
}

QCoro::Task<> UploadQueue::finalize(LocalRecording recording, QString meetingId, QList<ChunkFile> chunks)
{
    QPointer<UploadQueue> self(this);
    const QUuid id = recording.id;
    QJsonArray takes;
    for (const Take &take : takeList(chunks))
        takes.append(QJsonObject{{QStringLiteral("take"), take.take}, {QStringLiteral("chunks"), take.chunks}});
    QJsonObject body{{QStringLiteral("takes"), takes}};
    if (recording.durationMs)
        body.insert(u"durationMs", double(*recording.durationMs));

    bool missing = false;
    Endpoint request =
        makeEndpoint("POST", meetingPath(meetingId, QStringLiteral("finalize")), jsonBytes(body), "application/json");
    try {
        co_await send(std::move(request), true);
    } catch (const APIError &e) {
        if (e.code() == u"missing_chunks")
            missing = true;
        else if (e.code() != u"not_recording")
            throw;
    }
    if (!self)
        co_return;

    if (!missing) {
        if (recording.meetingId)
            setLastFinalized(Finalized{recording.userId, *recording.meetingId, recording.createdAt});
        remove(id);
        qCInfo(lcUploads) << "recording uploaded," << chunks.size() << "chunks";
        report("recording uploaded", {{QStringLiteral("chunks"), int(chunks.size())}});
        co_return;
    }

    // The service lacks chunks: learn which ones it has and upload the rest.
    const QSet<QString> onServer = co_await serviceChunks(meetingId);
    if (!self)
        co_return;
    m_store.update(id, [&](LocalRecording &r) { r.uploaded = onServer; });

    // When the service already holds every chunk file we have, or still lacks one
    // it was sent after its last such answer, another pass cannot fill its gap:
    // finalize would answer the same at once, for ever.
    QSet<QString> lacking;
    for (const ChunkFile &chunk : chunks) {
        const QString key = LocalRecording::chunkKey(chunk.take, chunk.seq);
        if (!onServer.contains(key))
            lacking.insert(key);
    }
    UnfilledGap &gap = m_unfilledGaps[id];
    const bool unfillable = lacking.isEmpty() || gap.lacking.intersects(lacking);
    gap.answers = unfillable ? gap.answers + 1 : 0;
    gap.lacking = lacking;
    if (gap.answers >= gapAnswersBeforeParking) {
        qCWarning(lcUploads) << "recording" << id << "has chunks the service misses and no file fills; parked";
        m_unfilledGaps.remove(id);
        markRefused(id, UploadTexts::chunksMissing(), false);
        co_return;
    }
    m_needsRerun = true;
}

QCoro::Task<QSet<QString>> UploadQueue::serviceChunks(QString meetingId)
{
    QPointer<UploadQueue> self(this);
    Endpoint listing = makeEndpoint("GET", meetingPath(meetingId, QStringLiteral("chunks")));
    const QByteArray answer = co_await send(std::move(listing), false, Answer::decoded);
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    const QJsonValue list = doc.object().value(u"chunks");
    if (!doc.isObject() || !list.isArray())
        throw DecodeError(QStringLiteral("chunks"), QStringLiteral("missing"), QStringLiteral("Uploaded"));
    QSet<QString> onServer;
    for (const QJsonValue &entry : list.toArray()) {
        const QJsonValue take = entry.toObject().value(u"take");
        const QJsonValue seq = entry.toObject().value(u"seq");
        if (!take.isDouble() || !seq.isDouble())
            throw DecodeError(QStringLiteral("chunks"), QStringLiteral("an entry is not {take, seq}"),
                              QStringLiteral("Uploaded"));
        onServer.insert(LocalRecording::chunkKey(take.toInt(), seq.toInt()));
    }
    if (self)
        markReachable();
    co_return onServer;
}

QCoro::Task<> UploadQueue::deleteMeeting(QString meetingId)
{
    try {
        Endpoint del = makeEndpoint("DELETE", meetingPath(meetingId));
        co_await send(std::move(del), false);
    } catch (const APIError &e) {
        if (!(e.status() == 404 && isServerCode(e.code())))
            throw;
    }
}

UploadQueue::AfterError UploadQueue::handleError(const QUuid &id, std::exception_ptr error)
{
    const std::optional<APIError> service = serviceError(error);
    if (service && service->status() == 401 && isServerCode(service->code())) {
        qCInfo(lcUploads) << "the service refused the session; uploads wait for a new sign-in";
        return AfterError::stopRun;
    }
    if (service && service->status() == 403
        && (service->code() == u"beta_access_required" || service->code() == u"terms_acceptance_required")) {
        qCInfo(lcUploads) << "uploads wait for access:" << service->code();
        return AfterError::stopRun;
    }
    if (isCalledOff(error)) {
        // Nothing is wrong with the recording, but the session it was sent under
        // is over: the pass ends here, and the new session's kick (or the next
        // one) takes every recording up again under the right user.
        qCInfo(lcUploads) << "upload of" << id << "called off by a change of session";
        return AfterError::endPass;
    }
    if (isLocalFolderError(error)) {
        // A folder that is there but cannot be read may come back (a disk that
        // is being mounted); one that is gone does not, and after a few passes
        // the user is told and may discard the recording.
        const int passes = QFileInfo::exists(m_store.folderOf(id)) ? 0 : m_missingFolders.value(id) + 1;
        m_missingFolders.insert(id, passes);
        if (passes >= missingFolderPassesBeforeParking) {
            qCWarning(lcUploads) << "recording" << id << "folder is gone; parked";
            m_missingFolders.remove(id);
            m_store.update(id, [](LocalRecording &r) {
                r.failure = UploadTexts::filesMissing();
                r.keepServiceMeeting = true;
            });
            return AfterError::nextRecording;
        }
        qCWarning(lcUploads) << "recording" << id << "folder cannot be listed; trying again later";
        m_pendingError = error;
        return AfterError::nextRecording;
    }
    if (isTransient(error)) {
        if (isURLError(error)) {
            qCInfo(lcUploads) << "network error:" << describe(error);
            scheduleRetry(error);
            m_pendingError = nullptr;
            return AfterError::endPass;
        }
        qCInfo(lcUploads) << "transient error:" << describe(error);
        m_pendingError = error;
        return AfterError::nextRecording;
    }

    const LocalRecording *recording = m_store.find(id);
    if (recording && recording->isDiscarded())
        return AfterError::nextRecording;
    const bool notFound = service && service->code() == u"not_found";
    const bool limit = service && service->status() == 403 && service->code() == u"audio_limit_reached";
    qCWarning(lcUploads) << "recording" << id << "refused:" << describe(error);
    if (!notFound && !limit) {
        crashReporter().capture(error, [](CrashReporter::Scope &scope) {
            CrashReporter::setActionContext(scope, QStringLiteral("upload recording"));
        });
    }
    markRefused(id, refusalText(error), notFound);
    return AfterError::nextRecording;
}

void UploadQueue::scheduleRetry(std::exception_ptr error)
{
    // A local folder problem or a network that went away says nothing about the service.
    const bool counts = !isLocalFolderError(error) && !(isURLError(error) && m_network != NetworkState::online);
    if (counts) {
        ++m_transientFailures;
        if (m_transientFailures > 2)
            setServerUnreachable(true);
    }
    const auto delay = m_retryDelay;
    m_retryDelay = std::min(m_retryDelay * 2, longestRetryDelay);
    const quint64 generation = ++m_retryGeneration;
    qCInfo(lcUploads) << "next try in" << delay.count() / 1000.0 << "s";
    [](QPointer<UploadQueue> self, Clock *clock, std::chrono::milliseconds delay, quint64 generation) -> QCoro::Task<> {
        co_await clock->sleep(delay);
        if (self && self->m_retryGeneration == generation)
            self->kick();
    }(this, m_clock, delay, generation);
}

void UploadQueue::markReachable()
{
    m_transientFailures = 0;
    setServerUnreachable(false);
    m_retryDelay = firstRetryDelay;
}

Endpoint UploadQueue::makeEndpoint(QByteArray method, QString path, std::optional<QByteArray> body,
                                   std::optional<QByteArray> contentType) const
{
    Endpoint endpoint;
    endpoint.method = std::move(method);
    endpoint.path = std::move(path);
    endpoint.body = std::move(body);
    endpoint.contentType = std::move(contentType);
    endpoint.timeoutSeconds = m_requestTimeoutMs / 1000.0;
    return endpoint;
}

QCoro::Task<QByteArray> UploadQueue::send(Endpoint endpoint, bool ownSession, Answer expected)
{
    QPointer<UploadQueue> self(this);
    try {
        // Chunks and finalize go over the queue's own connections; the rest over the client's.
        Transport transport;
        if (ownSession)
            transport = m_uploadTransport;
        HttpResponse answer = co_await m_api->send(std::move(endpoint), std::move(transport));
        // An answer that does not decode proves nothing: a proxy's or a broken
        // service's 200 must not hold the back-off at its first step for ever.
        if (self && expected == Answer::ignored)
            markReachable();
        co_return std::move(answer.body);
    } catch (const APIError &e) {
        if (self && !isTransient(std::current_exception()) && e.status() != 401)
            markReachable();
        throw;
    }
}

void UploadQueue::report(const char *message, QVariantMap attributes, bool warning)
{
    // The reporter adds "service" = "macos" to every record.
    if (warning)
        crashReporter().warning(QString::fromLatin1(message), std::move(attributes));
    else
        crashReporter().info(QString::fromLatin1(message), std::move(attributes));
}
