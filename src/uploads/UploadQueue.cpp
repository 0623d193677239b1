/*
 * Creates, finishes, retries and discards recordings, and tracks the network, user and running
 * state that an upload queue depends on. Every change to a record goes through m_store, which
 * updates its list, calls back into the two change signals and then writes the manifest. begin()
 * adds a record, finish() repairs the part files and marks it finished, and retry() repeats a
 * repair that did not complete. discard() deletes the meeting at the service before the local
 * copy. State setters signal real changes, and events that may let uploads go on end in kick().
 */
#include "uploads/UploadQueue.h"

#include <QDir>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimeZone>
#include <algorithm>
#include <limits>

#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "service/APIClient.h"
#include "service/HttpConnection.h"
#include "service/TransportError.h"
#include "uploads/RecordingFolder.h"
#include "uploads/RecordingTitles.h"
#include "uploads/UploadTexts.h"
#include "uploads/UploadsLog.h"

namespace {

// A coroutine of its own, so that everything it needs lives in its frame.
QCoro::Task<HttpResponse> sendUnlessMetered(Transport network, QPointer<NetworkMonitor> monitor, bool meteredAllowed,
                                            QNetworkRequest request, QByteArray method, QByteArray body)
{
    // The permission was fixed when the transport was built, but the path is read again for each
    // request, so a move to a metered network between two chunks is noticed. The request is
    // refused as a failed connection before anything is sent. A monitor that is already gone
    // counts as no objection.
    if (!meteredAllowed && monitor && monitor->current().expensive)
        throw TransportError(TransportError::Kind::cannotConnect, QStringLiteral("metered network not allowed"));
    co_return co_await network(std::move(request), std::move(method), std::move(body));
}

}

// --- Finalized ---

QJsonObject UploadQueue::Finalized::toJson() const
{
    // The keys and the seconds-based date must stay in step with fromJson(), which reads this back
    // from the user defaults at the next start.
    return {{QStringLiteral("userId"), userId},
            {QStringLiteral("meetingId"), meetingId},
            {QStringLiteral("createdAt"), LocalRecording::secondsSinceReferenceDate(createdAt)}};
}

// A missing key reads as an undefined value, which is neither string nor double, so missing and
// wrongly typed members are turned down by the same test. There is no partly filled result.
std::optional<UploadQueue::Finalized> UploadQueue::Finalized::fromJson(const QJsonObject &json)
{
    const QJsonValue user = json.value(u"userId");
    const QJsonValue meeting = json.value(u"meetingId");
    const QJsonValue created = json.value(u"createdAt");
    if (!user.isString() || !meeting.isString() || !created.isDouble())
        return std::nullopt;
    const QDateTime createdAt = LocalRecording::fromSecondsSinceReferenceDate(created.toDouble());
    if (!createdAt.isValid())
        return std::nullopt;
    return Finalized{user.toString(), meeting.toString(), createdAt};
}

// --- construction ---

UploadQueue::UploadQueue(Options options, QObject *parent)
    : QObject(parent)
      // The store takes the folder's lock and reads what it holds before anything runs.
      ,
      m_store(options.root.isEmpty() ? RecordingFolder::recordingsDirectory() : options.root,
              [this](const QUuid &id) {
                  // The store calls this synchronously, after changing its list and before writing
                  // the manifest, so slots see the new record while the disk may still hold the
                  // old one. Slots must not add or remove recordings directly: update() still
                  // holds a pointer into the list. Loading does not call it, so nothing is emitted
                  // while the queue is being constructed.
                  Q_EMIT recordingChanged(id);
                  Q_EMIT recordingsChanged();
              }),
      m_api(options.api), m_monitor(options.monitor ? options.monitor : NetworkMonitor::system()),
      m_clock(options.clock ? options.clock : Clock::system()), m_requestTimeoutMs(options.requestTimeoutMs)
{
    // Text that is not a JSON object, or that fromJson() turns down, leaves m_lastFinalized empty,
    // just as if nothing had been stored.
    if (const auto stored = UserDefaults::lastFinalizedRecording().stored()) {
        const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
        if (doc.isObject())
            m_lastFinalized = Finalized::fromJson(doc.object());
    }

    if (!m_api)
        m_api = APIClient::shared();
    // Chunks and finalize travel over connections of the queue's own. Like the
    // connection settings they stand for, whether they may use a metered network
    // is fixed now; turning the setting over later changes only the network state.
    m_expensiveAllowedForUploads = uploadOverCellularSetting();
    m_uploadConnection = new HttpConnection(this);
    m_uploadTransport =
        [network = connectionTransport(m_uploadConnection), monitor = QPointer<NetworkMonitor>(m_monitor),
         allowed = m_expensiveAllowedForUploads](QNetworkRequest request, QByteArray method, QByteArray body) {
            // The lambda captures copies and a guarded monitor pointer, not the queue, so a
            // request never reaches back into the queue for its settings.
            return sendUnlessMetered(network, monitor, allowed, std::move(request), std::move(method), std::move(body));
        };

    // Queued, and the first state is posted too: the constructor returns before networkChanged or
    // kick() can run, which gives the owner time to connect. The posted call reads the path when
    // it runs, not when it was posted, and is dropped if the queue is destroyed first.
    connect(m_monitor, &NetworkMonitor::pathChanged, this, &UploadQueue::pathChanged, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this] { pathChanged(m_monitor->current()); }, Qt::QueuedConnection);
    // A pass called off while the keyring was locked goes on once it opens.
    connect(m_api, &APIClient::keyringUnavailableChanged, this, [this] {
        if (!m_api->keyringUnavailable())
            kick();
    });
}

UploadQueue::UploadQueue(QObject *parent) : UploadQueue(Options{}, parent) {}

UploadQueue::~UploadQueue() = default;

// Reads the metered setting afresh on every call. A satisfied but expensive path gives
// waitingForWiFi with the setting off and online with it on; an unsatisfied path is offline
// whatever the setting.
void UploadQueue::pathChanged(NetworkMonitor::Path path)
{
    NetworkState state = NetworkState::offline;
    if (path.satisfied)
        state = path.expensive && !uploadOverCellularSetting() ? NetworkState::waitingForWiFi : NetworkState::online;
    // Moving between two paths that give the same state, such as two unmetered networks, neither
    // signals nor kicks.
    if (state == m_network)
        return;
    const NetworkState before = m_network;
    m_network = state;
    qCInfo(lcUploads) << "network" << state;
    Q_EMIT networkChanged();
    if (state == NetworkState::online && before != NetworkState::online)
        kick();
}

bool UploadQueue::uploadOverCellularSetting()
{
    return UserDefaults::uploadOverCellular().value();
}

// --- small state changes ---

void UploadQueue::setActiveRecordingId(const QUuid &id)
{
    if (m_activeRecordingId == id)
        return;
    m_activeRecordingId = id;
    Q_EMIT activeRecordingIdChanged();
}

// Kicks even when the id is unchanged, so setting the same user again still gets the queue going;
// an empty id only signals.
void UploadQueue::setUserId(const QString &userId)
{
    if (m_userId != userId) {
        m_userId = userId;
        Q_EMIT userIdChanged();
    }
    if (!userId.isEmpty())
        kick();
}

void UploadQueue::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    Q_EMIT isRunningChanged();
}

void UploadQueue::setServerUnreachable(bool value)
{
    if (m_serverUnreachable == value)
        return;
    m_serverUnreachable = value;
    Q_EMIT serverUnreachableChanged();
}

// The defaults are written before the signal, so a slot finds memory and storage in agreement. An
// empty value removes the entry, and the next start then finds none.
void UploadQueue::setLastFinalized(std::optional<Finalized> value)
{
    m_lastFinalized = std::move(value);
    if (m_lastFinalized) {
        UserDefaults::lastFinalizedRecording().set(
            QString::fromUtf8(QJsonDocument(m_lastFinalized->toJson()).toJson(QJsonDocument::Compact)));
    } else {
        UserDefaults::lastFinalizedRecording().remove();
    }
    Q_EMIT lastFinalizedChanged();
}

// The per-recording notes go first because the store signals the removal from within its own
// remove(), and slots should not find leftovers of this id. The folder is deleted only after that
// signal.
void UploadQueue::remove(const QUuid &id)
{
    m_unfilledGaps.remove(id);
    m_missingFolders.remove(id);
    m_store.remove(id);
}

// A false meetingDeleted leaves the flag as it was; a refusal never clears one set earlier.
void UploadQueue::markRefused(const QUuid &id, const QString &text, bool meetingDeleted)
{
    m_store.update(id, [&](LocalRecording &r) {
        r.failure = text;
        if (meetingDeleted)
            r.meetingDeleted = true;
    });
}

// Dropping meetingId keeps lastRecordingMeetingId() from offering this meeting and lets discard()
// skip the call to the service.
void UploadQueue::markNoAudio(const QUuid &id)
{
    m_store.update(id, [](LocalRecording &r) {
        r.failure = UploadTexts::noAudio();
        r.meetingDeleted = true;
        r.meetingId.reset();
    });
}

// The duration is kept either way. After an incomplete repair the record stays unfinished, which
// is what makes retry(), or the store's loading at the next start, repair the folder again.
void UploadQueue::markFinished(const QUuid &id, qint64 durationMs, const RecordingFolder::Repair &repair)
{
    m_store.update(id, [&](LocalRecording &r) {
        r.durationMs = durationMs;
        if (repair.complete)
            r.finished = true;
        else
            r.failure = UploadTexts::lastPartNotSaved(repair.error);
    });
}

// --- operations for the recorder and the windows ---

LocalRecording UploadQueue::begin(const QString &language, const QString &userId, const std::optional<Event> &event,
                                  const std::optional<QString> &channels)
{
    // The new record is not yet the active one: setActiveRecordingId() is a separate call, and
    // until it is made retry() would treat the recording's part files as left behind.
    LocalRecording recording;
    recording.id = QUuid::createUuid();
    recording.userId = userId;
    // Read once, so that the default title and createdAt name the same moment.
    const QDateTime now = m_clock->wallNow();
    if (event) {
        recording.title = RecordingTitles::eventTitle(event->title);
        recording.titleSource = QStringLiteral("user");
        recording.calendarEventId = event->id;
    } else {
        recording.title = RecordingTitles::defaultMeetingTitle(now);
        recording.titleSource = QStringLiteral("default");
    }
    recording.language = language;
    recording.channels = channels;
    recording.createdAt = now.toTimeZone(QTimeZone::utc());
    // The folder must exist before add(), which writes the manifest at once. A failure here is
    // only logged, and the record still enters the store's list.
    if (!QDir().mkpath(m_store.folderOf(recording.id)))
        qCWarning(lcUploads) << "cannot create the folder of recording" << recording.id;
    m_store.add(recording);
    kick();
    return recording;
}

// Call this only once the part file is no longer being written, since the repair cuts and renames
// it. The active id is cleared first, so that isVisible() no longer hides the recording when the
// store signals the change.
void UploadQueue::finish(const QUuid &id, qint64 durationMs)
{
    if (m_activeRecordingId == id)
        setActiveRecordingId({});
    const RecordingFolder::Repair repair = RecordingFolder::recoverPartialChunks(m_store.folderOf(id));
    markFinished(id, durationMs, repair);
    if (!repair.complete)
        report("partial audio chunk couldn't be recovered", {}, true);
    kick();
}

void UploadQueue::retry(const QUuid &id)
{
    // A copy, so the checks below do not depend on the store's list staying put.
    const auto existing = recording(id);
    if (!existing)
        return;
    m_unfilledGaps.remove(id);
    m_missingFolders.remove(id);
    if (existing->finished || id == m_activeRecordingId) {
        // Nothing to repair: a finished folder is whole, and the one being recorded is not ours to cut.
        m_store.update(id, [](LocalRecording &r) { r.failure.reset(); });
    } else {
        // The repair comes before the update, so finished is set only once every part file has
        // been dealt with.
        const RecordingFolder::Repair repair = RecordingFolder::recoverPartialChunks(m_store.folderOf(id));
        m_store.update(id, [&](LocalRecording &r) {
            if (repair.complete) {
                r.finished = true;
                r.failure.reset();
            } else {
                r.failure = UploadTexts::lastPartNotSaved(repair.error);
            }
        });
    }
    kick();
}

QCoro::Task<> UploadQueue::discard(QUuid id)
{
    // Damaged recordings have no record in the main list, so they are tried first; they go without
    // a call to the service.
    if (m_store.removeDamaged(id))
        co_return;
    const auto existing = recording(id);
    if (!existing)
        co_return;
    if (existing->meetingId && !existing->keepsServiceMeeting()) {
        // The queue may be destroyed while the deletion is awaited. The id and the copied record
        // live in the coroutine's frame, but members may be touched only after self has been
        // checked.
        QPointer<UploadQueue> self(this);
        co_await deleteMeeting(*existing->meetingId); // throws, keeping everything
        if (!self)
            co_return;
    }
    remove(id);
}

// With nobody signed in nothing is visible, not even a record whose userId is empty too.
bool UploadQueue::isVisible(const LocalRecording &recording) const
{
    return !m_userId.isEmpty() && recording.userId == m_userId && recording.id != m_activeRecordingId
           && !recording.isDiscarded();
}

QList<LocalRecording> UploadQueue::visibleRecordings() const
{
    QList<LocalRecording> visible;
    for (const auto &recording : m_store.recordings()) {
        if (isVisible(recording))
            visible.append(recording);
    }
    return visible;
}

std::optional<LocalRecording> UploadQueue::recording(const QUuid &id) const
{
    if (const LocalRecording *found = m_store.find(id))
        return *found;
    return std::nullopt;
}

std::optional<LocalRecording> UploadQueue::activeRecording() const
{
    if (m_activeRecordingId.isNull())
        return std::nullopt;
    return recording(m_activeRecordingId);
}

// Picks the newest meeting of the signed-in user. Unlike isVisible(), it also counts the active
// recording, and the last finalized one counts even if the store no longer holds it.
std::optional<QString> UploadQueue::lastRecordingMeetingId() const
{
    if (m_userId.isEmpty())
        return std::nullopt;
    std::optional<QString> best;
    QDateTime bestTime;
    auto consider = [&](const QString &meetingId, const QDateTime &createdAt) {
        // Strictly later wins, so on equal times the first one considered stays, and a stored
        // recording beats m_lastFinalized. With stored meetings from 10:00 and 11:00 and a
        // finalized one from 10:30, the result is the 11:00 meeting.
        if (!best || createdAt > bestTime) {
            best = meetingId;
            bestTime = createdAt;
        }
    };
    for (const auto &r : m_store.recordings()) {
        if (r.userId == m_userId && !r.isDiscarded() && r.meetingId)
            consider(*r.meetingId, r.createdAt);
    }
    if (m_lastFinalized && m_lastFinalized->userId == m_userId)
        consider(m_lastFinalized->meetingId, m_lastFinalized->createdAt);
    return best;
}

// A folder that cannot be listed gives an empty list here, the same as one without chunks; code
// that must tell them apart needs RecordingFolder::chunkFiles().
QList<ChunkFile> UploadQueue::chunkFiles(const QUuid &id)
{
    return RecordingFolder::chunkFiles(RecordingFolder::path(RecordingFolder::recordingsDirectory(), id))
        .value_or(QList<ChunkFile>{});
}

// Pairs each take with its highest seq plus one, not with the number of files, so gaps are counted
// in. Take 0 with seqs 0, 1 and 3 and take 1 with seq 0 give (0, 4) and (1, 1). The input may be
// in any order; the map returns takes ascending.
QList<UploadQueue::Take> UploadQueue::takeList(const QList<ChunkFile> &chunks)
{
    QMap<int, int> highest;
    for (const auto &chunk : chunks) {
        auto it = highest.find(chunk.take);
        if (it == highest.end())
            highest.insert(chunk.take, chunk.seq);
        else
            *it = std::max(*it, chunk.seq);
    }
    QList<Take> takes;
    // A seq already at the largest int is kept as it is, because adding one would overflow.
    for (auto it = highest.cbegin(); it != highest.cend(); ++it)
        takes.append({it.key(), it.value() == std::numeric_limits<int>::max() ? it.value() : it.value() + 1});
    return takes;
}
