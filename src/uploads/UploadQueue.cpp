#include "uploads/UploadQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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


std::optional<LocalRecording> readManifest(const QString &path, QString *problem)
{
    const auto bytes = RecordingFolder::readSmallFile(path, RecordingFolder::maxManifestBytes, problem);
    if (!bytes)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parseError);
    if (!doc.isObject()) {
        *problem = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                 : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    auto recording = LocalRecording::fromJson(doc.object());
    if (!recording)
        *problem = QStringLiteral("a member is missing or has the wrong type");
    return recording;
}

// Whether a folder holds chunk files or part files: audio of the user's.
bool holdsAudio(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return false; // a stray file by a recording's name
    const auto names = RecordingFolder::listNames(folder);
    if (!names)
        return true; // what cannot be listed may hold anything
    return std::any_of(names->cbegin(), names->cend(), [&](const QString &name) {
        const QString chunkName = name.endsWith(ChunkFile::partSuffix) ? name.chopped(ChunkFile::partSuffix.size()) : name;
        return ChunkFile::parse(chunkName, folder).has_value();
    });
}

// A coroutine of its own, so that everything it needs lives in its frame.
QCoro::Task<HttpResponse> sendUnlessMetered(Transport network, QPointer<NetworkMonitor> monitor, bool meteredAllowed,
                                            QNetworkRequest request, QByteArray method, QByteArray body)
{
    if (!meteredAllowed && monitor && monitor->current().expensive)
        throw TransportError(TransportError::Kind::cannotConnect, QStringLiteral("metered network not allowed"));
    co_return co_await network(std::move(request), std::move(method), std::move(body));
}

}

// --- Finalized ---

QJsonObject UploadQueue::Finalized::toJson() const
{
    return {{QStringLiteral("userId"), userId},
            {QStringLiteral("meetingId"), meetingId},
            {QStringLiteral("createdAt"), LocalRecording::secondsSinceReferenceDate(createdAt)}};
}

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

// --- construction and loading ---

UploadQueue::UploadQueue(Options options, QObject *parent)
    : QObject(parent)
    , m_root(options.root.isEmpty() ? RecordingFolder::recordingsDirectory() : options.root)
    , m_api(options.api)
    , m_monitor(options.monitor ? options.monitor : NetworkMonitor::system())
    , m_clock(options.clock ? options.clock : Clock::system())
    , m_requestTimeoutMs(options.requestTimeoutMs)
{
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
    m_uploadTransport = [network = connectionTransport(m_uploadConnection), monitor = QPointer<NetworkMonitor>(m_monitor),
                         allowed = m_expensiveAllowedForUploads](QNetworkRequest request, QByteArray method,
                                                                 QByteArray body) {
        return sendUnlessMetered(network, monitor, allowed, std::move(request), std::move(method), std::move(body));
    };

    // Another process of this user may be recording into these folders right now;
    // recovering its open recording would cut the chunk it is writing.
    QDir().mkpath(m_root);
    m_lock = std::make_unique<QLockFile>(m_root + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // held for the life of the process, however long
    m_ownsRecordings = m_lock->tryLock(0);
    if (m_ownsRecordings) {
        load();
    } else {
        qint64 pid = 0;
        QString host, app;
        m_lock->getLockInfo(&pid, &host, &app);
        qCWarning(lcUploads) << "recordings are owned by process" << pid << "; this instance uploads nothing";
    }

    connect(m_monitor, &NetworkMonitor::pathChanged, this, &UploadQueue::pathChanged, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, [this] { pathChanged(m_monitor->current()); }, Qt::QueuedConnection);
    // A pass called off while the keyring was locked goes on once it opens.
    connect(m_api, &APIClient::keyringUnavailableChanged, this, [this] {
        if (!m_api->keyringUnavailable())
            kick();
    });
}

UploadQueue::UploadQueue(QObject *parent)
    : UploadQueue(Options{}, parent)
{
}

UploadQueue::~UploadQueue() = default;

void UploadQueue::load()
{
    const auto entries = RecordingFolder::listNames(m_root);
    if (!entries) {
        qCWarning(lcUploads) << "cannot list the recordings folder" << m_root;
        return;
    }
    for (const QString &name : *entries) {
        const QString folder = m_root + u'/' + name;
        const QString manifestPath = folder + u'/' + LocalRecording::manifestName();
        const auto folderId = LocalRecording::parseCanonicalId(name);
        if (!QFileInfo::exists(manifestPath)) {
            // A stray file, or a folder that never got its manifest (a full disk
            // when the recording began): only one that holds audio is the user's.
            if (folderId && holdsAudio(folder))
                m_damaged.append({*folderId, QStringLiteral("audio without a manifest")});
            continue;
        }
        if (!folderId) {
            qCWarning(lcUploads) << "skipping" << name << ": not a recording folder name";
            continue;
        }
        QString problem;
        auto recording = readManifest(manifestPath, &problem);
        if (!recording) {
            qCWarning(lcUploads) << "recording" << name << "is damaged: unreadable manifest:" << problem;
            m_damaged.append({*folderId, problem});
            continue;
        }
        if (recording->id != *folderId) {
            qCWarning(lcUploads) << "skipping" << name << ": its manifest names another recording";
            continue;
        }
        if (!recording->finished) {
            // The app ended while this was being recorded: repair the chunk it was writing.
            const RecordingFolder::Repair repair = RecordingFolder::recoverPartialChunks(folder);
            if (repair.complete) {
                recording->finished = true;
                recording->failure.reset();
            } else {
                recording->failure = UploadTexts::lastPartNotSaved(repair.error);
            }
            m_recordings.append(std::move(*recording));
            save(m_recordings.back());
            continue;
        }
        m_recordings.append(std::move(*recording));
    }
    std::stable_sort(m_recordings.begin(), m_recordings.end(),
                     [](const LocalRecording &a, const LocalRecording &b) { return a.createdAt < b.createdAt; });
    reindex();
    qCInfo(lcUploads) << "loaded" << m_recordings.size() << "recordings," << m_damaged.size() << "damaged";
}

void UploadQueue::pathChanged(NetworkMonitor::Path path)
{
    NetworkState state = NetworkState::offline;
    if (path.satisfied)
        state = path.expensive && !uploadOverCellularSetting() ? NetworkState::waitingForWiFi : NetworkState::online;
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

QString UploadQueue::folderOf(const QUuid &id) const
{
    return RecordingFolder::path(m_root, id);
}

const LocalRecording *UploadQueue::find(const QUuid &id) const
{
    // Ids are unique in the list: begin() makes a new one, and load() reads
    // each folder, named by its id, once.
    const auto at = m_index.constFind(id);
    return at == m_index.cend() ? nullptr : &m_recordings[*at];
}

LocalRecording *UploadQueue::find(const QUuid &id)
{
    const auto at = m_index.constFind(id);
    return at == m_index.cend() ? nullptr : &m_recordings[*at];
}

void UploadQueue::reindex()
{
    m_index.clear();
    m_index.reserve(m_recordings.size());
    for (qsizetype i = 0; i < m_recordings.size(); ++i)
        m_index.insert(m_recordings[i].id, i);
}

void UploadQueue::update(const QUuid &id, const std::function<void(LocalRecording &)> &change, Persist persist)
{
    LocalRecording *recording = find(id);
    if (!recording)
        return;
    change(*recording);
    Q_EMIT recordingChanged(id);
    Q_EMIT recordingsChanged();
    if (persist == Persist::now)
        save(*recording);
    else
        m_unsaved.insert(id);
}

void UploadQueue::persist(const QUuid &id)
{
    if (const LocalRecording *recording = find(id))
        save(*recording);
}

void UploadQueue::save(const LocalRecording &recording)
{
    if (recording.save(m_root)) {
        m_unsaved.remove(recording.id);
        return;
    }
    // The record in memory is the truth until the disk takes it: the next run
    // writes it again (a manifest whose folder is gone is simply not written).
    if (!m_unsaved.contains(recording.id))
        qCWarning(lcUploads) << "cannot write the manifest of recording" << recording.id << "; kept in memory";
    m_unsaved.insert(recording.id);
}

void UploadQueue::saveOutstanding()
{
    const QList<QUuid> ids(m_unsaved.cbegin(), m_unsaved.cend());
    for (const QUuid &id : ids) {
        if (const LocalRecording *recording = find(id))
            save(*recording);
        else
            m_unsaved.remove(id);
    }
}

void UploadQueue::remove(const QUuid &id)
{
    const auto removed = m_recordings.removeIf([&](const LocalRecording &r) { return r.id == id; });
    m_unfilledGaps.remove(id);
    m_missingFolders.remove(id);
    m_unsaved.remove(id);
    if (removed) {
        reindex();
        Q_EMIT recordingChanged(id);
        Q_EMIT recordingsChanged();
    }
    RecordingFolder::remove(folderOf(id));
}

bool UploadQueue::removeDamaged(const QUuid &id)
{
    const auto removed = m_damaged.removeIf([&](const Damaged &d) { return d.id == id; });
    if (!removed)
        return false;
    qCInfo(lcUploads) << "discarding damaged recording" << id;
    RecordingFolder::remove(folderOf(id));
    Q_EMIT recordingChanged(id);
    Q_EMIT recordingsChanged();
    return true;
}

void UploadQueue::markRefused(const QUuid &id, const QString &text, bool meetingDeleted)
{
    update(id, [&](LocalRecording &r) {
        r.failure = text;
        if (meetingDeleted)
            r.meetingDeleted = true;
    });
}

void UploadQueue::markNoAudio(const QUuid &id)
{
    update(id, [](LocalRecording &r) {
        r.failure = UploadTexts::noAudio();
        r.meetingDeleted = true;
        r.meetingId.reset();
    });
}

void UploadQueue::markFinished(const QUuid &id, qint64 durationMs, const RecordingFolder::Repair &repair)
{
    update(id, [&](LocalRecording &r) {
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
    LocalRecording recording;
    recording.id = QUuid::createUuid();
    recording.userId = userId;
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
    if (!QDir().mkpath(folderOf(recording.id)))
        qCWarning(lcUploads) << "cannot create the folder of recording" << recording.id;
    m_recordings.append(recording);
    m_index.insert(recording.id, m_recordings.size() - 1);
    Q_EMIT recordingChanged(recording.id);
    Q_EMIT recordingsChanged();
    save(recording);
    kick();
    return recording;
}

void UploadQueue::finish(const QUuid &id, qint64 durationMs)
{
    if (m_activeRecordingId == id)
        setActiveRecordingId({});
    const RecordingFolder::Repair repair = RecordingFolder::recoverPartialChunks(folderOf(id));
    markFinished(id, durationMs, repair);
    if (!repair.complete)
        report("partial audio chunk couldn't be recovered", {}, true);
    kick();
}

void UploadQueue::retry(const QUuid &id)
{
    const auto existing = recording(id);
    if (!existing)
        return;
    m_unfilledGaps.remove(id);
    m_missingFolders.remove(id);
    if (existing->finished || id == m_activeRecordingId) {
        // Nothing to repair: a finished folder is whole, and the one being recorded is not ours to cut.
        update(id, [](LocalRecording &r) { r.failure.reset(); });
    } else {
        const RecordingFolder::Repair repair = RecordingFolder::recoverPartialChunks(folderOf(id));
        update(id, [&](LocalRecording &r) {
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
    if (removeDamaged(id))
        co_return;
    const auto existing = recording(id);
    if (!existing)
        co_return;
    if (existing->meetingId && !existing->keepsServiceMeeting()) {
        QPointer<UploadQueue> self(this);
        co_await deleteMeeting(*existing->meetingId); // throws, keeping everything
        if (!self)
            co_return;
    }
    remove(id);
}

bool UploadQueue::isVisible(const LocalRecording &recording) const
{
    return !m_userId.isEmpty() && recording.userId == m_userId && recording.id != m_activeRecordingId
        && !recording.isDiscarded();
}

QList<LocalRecording> UploadQueue::visibleRecordings() const
{
    QList<LocalRecording> visible;
    for (const auto &recording : m_recordings) {
        if (isVisible(recording))
            visible.append(recording);
    }
    return visible;
}

std::optional<LocalRecording> UploadQueue::recording(const QUuid &id) const
{
    if (const LocalRecording *found = find(id))
        return *found;
    return std::nullopt;
}

std::optional<LocalRecording> UploadQueue::activeRecording() const
{
    if (m_activeRecordingId.isNull())
        return std::nullopt;
    return recording(m_activeRecordingId);
}

std::optional<QString> UploadQueue::lastRecordingMeetingId() const
{
    if (m_userId.isEmpty())
        return std::nullopt;
    std::optional<QString> best;
    QDateTime bestTime;
    auto consider = [&](const QString &meetingId, const QDateTime &createdAt) {
        if (!best || createdAt > bestTime) {
            best = meetingId;
            bestTime = createdAt;
        }
    };
    for (const auto &r : m_recordings) {
        if (r.userId == m_userId && !r.isDiscarded() && r.meetingId)
            consider(*r.meetingId, r.createdAt);
    }
    if (m_lastFinalized && m_lastFinalized->userId == m_userId)
        consider(m_lastFinalized->meetingId, m_lastFinalized->createdAt);
    return best;
}

QList<ChunkFile> UploadQueue::chunkFiles(const QUuid &id)
{
    return RecordingFolder::chunkFiles(RecordingFolder::path(RecordingFolder::recordingsDirectory(), id))
        .value_or(QList<ChunkFile>{});
}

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
    for (auto it = highest.cbegin(); it != highest.cend(); ++it)
        takes.append({it.key(), it.value() == std::numeric_limits<int>::max() ? it.value() : it.value() + 1});
    return takes;
}
