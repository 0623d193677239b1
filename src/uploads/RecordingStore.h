#pragma once

#include <QHash>
#include <QList>
#include <QLockFile>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>

#include "uploads/LocalRecording.h"

// The recordings kept on disk, one folder and manifest each, as the upload
// queue works on them: read once at start, every change written to the
// manifest, and the folder owned by one process of the user at a time (a lock
// file beside it, held for the life of the store). A store that cannot take
// the lock reads nothing, so that it never touches the recording another
// process is writing.
//
// Main thread only. Says which recording changed through the function it is
// given; it knows nothing of the service.
class RecordingStore
{
public:
    // A recording folder whose manifest cannot be read (empty, cut, too large,
    // not a file), or that holds audio but never got one: listed so the user can
    // discard it, never uploaded, never deleted unasked.
    struct Damaged
    {
        QUuid id;
        QString problem; // for the log
        friend bool operator==(const Damaged &, const Damaged &) = default;
    };

    // Takes the lock of `root` and, when it holds, reads every recording there.
    RecordingStore(QString root, std::function<void(const QUuid &)> changed);
    ~RecordingStore();

    const QString &root() const { return m_root; }
    bool ownsRecordings() const { return m_ownsRecordings; }
    // Oldest first.
    const QList<LocalRecording> &recordings() const { return m_recordings; }
    // The damaged recordings found at loading, in folder order.
    const QList<Damaged> &damaged() const { return m_damaged; }
    const LocalRecording *find(const QUuid &id) const;
    QString folderOf(const QUuid &id) const;

    // A new recording, written at once.
    void add(LocalRecording recording);
    // Changes a record; `later` leaves the manifest to a following persist() or
    // saveOutstanding(), for changes that come many a second.
    enum class Persist { now, later };
    void update(const QUuid &id, const std::function<void(LocalRecording &)> &change, Persist persist = Persist::now);
    void persist(const QUuid &id);
    // Writes what an earlier write could not (a full or read-only disk) and what was left for later.
    void saveOutstanding();
    // The record and its folder.
    void remove(const QUuid &id);
    // A damaged recording's folder; false when `id` is none.
    bool removeDamaged(const QUuid &id);

private:
    void load();
    void save(const LocalRecording &recording);
    void reindex();
    LocalRecording *findMutable(const QUuid &id);

    QString m_root;
    std::function<void(const QUuid &)> m_changed;
    std::unique_ptr<QLockFile> m_lock;
    bool m_ownsRecordings = false;
    QList<LocalRecording> m_recordings;
    QList<Damaged> m_damaged;
    // Where each recording sits in m_recordings: a pass looks every recording up
    // by id, and a queue may keep thousands of other users' recordings.
    QHash<QUuid, qsizetype> m_index;
    // Recordings whose last manifest write failed (a full or read-only disk):
    // written again at the next run, so nothing kept in memory only is lost
    // once the disk takes writes again.
    QSet<QUuid> m_unsaved;
};
