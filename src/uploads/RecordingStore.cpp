#include "uploads/RecordingStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <algorithm>

#include "uploads/ChunkFile.h"
#include "uploads/RecordingFolder.h"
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
        const QString chunkName =
            name.endsWith(ChunkFile::partSuffix) ? name.chopped(ChunkFile::partSuffix.size()) : name;
        return ChunkFile::parse(chunkName, folder).has_value();
    });
}

}

RecordingStore::RecordingStore(QString root, std::function<void(const QUuid &)> changed)
    : m_root(std::move(root)), m_changed(std::move(changed))
{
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
}

RecordingStore::~RecordingStore() = default;

void RecordingStore::load()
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

QString RecordingStore::folderOf(const QUuid &id) const
{
    return RecordingFolder::path(m_root, id);
}

const LocalRecording *RecordingStore::find(const QUuid &id) const
{
    // Ids are unique in the list: add() is given a new one, and load() reads
    // each folder, named by its id, once.
    const auto at = m_index.constFind(id);
    return at == m_index.cend() ? nullptr : &m_recordings[*at];
}

LocalRecording *RecordingStore::findMutable(const QUuid &id)
{
    const auto at = m_index.constFind(id);
    return at == m_index.cend() ? nullptr : &m_recordings[*at];
}

void RecordingStore::reindex()
{
    m_index.clear();
    m_index.reserve(m_recordings.size());
    for (qsizetype i = 0; i < m_recordings.size(); ++i)
        m_index.insert(m_recordings[i].id, i);
}

void RecordingStore::add(LocalRecording recording)
{
    const QUuid id = recording.id;
    m_recordings.append(std::move(recording));
    m_index.insert(id, m_recordings.size() - 1);
    m_changed(id);
    save(m_recordings.back());
}

void RecordingStore::update(const QUuid &id, const std::function<void(LocalRecording &)> &change, Persist persist)
{
    LocalRecording *recording = findMutable(id);
    if (!recording)
        return;
    change(*recording);
    m_changed(id);
    if (persist == Persist::now)
        save(*recording);
    else
        m_unsaved.insert(id);
}

void RecordingStore::persist(const QUuid &id)
{
    if (const LocalRecording *recording = find(id))
        save(*recording);
}

void RecordingStore::save(const LocalRecording &recording)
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

void RecordingStore::saveOutstanding()
{
    const QList<QUuid> ids(m_unsaved.cbegin(), m_unsaved.cend());
    for (const QUuid &id : ids) {
        if (const LocalRecording *recording = find(id))
            save(*recording);
        else
            m_unsaved.remove(id);
    }
}

void RecordingStore::remove(const QUuid &id)
{
    const auto removed = m_recordings.removeIf([&](const LocalRecording &r) { return r.id == id; });
    m_unsaved.remove(id);
    if (removed) {
        reindex();
        m_changed(id);
    }
    RecordingFolder::remove(folderOf(id));
}

bool RecordingStore::removeDamaged(const QUuid &id)
{
    const auto removed = m_damaged.removeIf([&](const Damaged &d) { return d.id == id; });
    if (!removed)
        return false;
    qCInfo(lcUploads) << "discarding damaged recording" << id;
    RecordingFolder::remove(folderOf(id));
    m_changed(id);
    return true;
}
