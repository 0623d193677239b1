#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

#include "uploads/ChunkFile.h"

// The folders of kept recordings: "<app data>/Recordings/<ID>/", holding the
// manifest and the chunk files. All functions are synchronous file work.
namespace RecordingFolder {

// The root of every recording folder, created (owner-only) on first use. Safe from any thread.
QString recordingsDirectory();

// The folder of a recording below root; the id is always written in its canonical form.
QString path(const QString &root, const QUuid &id);

// Names in a folder, or nothing when the folder cannot be listed (missing,
// unreadable). An empty list means the folder is really empty.
std::optional<QStringList> listNames(const QString &folder);

// The complete chunk files of a folder sorted by take, then seq; nothing when
// the folder cannot be listed, which callers must not take for "no audio".
std::optional<QList<ChunkFile>> chunkFiles(const QString &folder);

// The most of a file the store ever reads: a chunk holds ten seconds of AAC
// (about 100 KB), a manifest a few KiB. Anything larger is not one of ours, and
// reading it whole could take all memory (a sparse file claims any size).
inline constexpr qint64 maxChunkBytes = 16LL << 20;
inline constexpr qint64 maxManifestBytes = 1LL << 20;

// The bytes of a regular file of at most limit bytes; nothing when it cannot
// be opened or read, is not a regular file, or is larger (problem says which;
// unfit is set for the last two: no later try can read it).
std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit, QString *problem, bool *unfit = nullptr);

// What the repair of a folder's part files came to.
struct Repair
{
    bool complete = true; // every part file was dealt with
    int error = 0;        // the errno of the first failure (0: none, or not the system's)
};

// Turns every ".part" file a crash or a failed writer left behind into a chunk
// of whole ADTS frames, in place: the part file is cut back to its last whole
// frame (which needs no free space), synced and renamed to the chunk's name, or
// deleted when not one frame is whole. Incomplete when a part file could not be
// read, cut, moved or deleted; it then stays as it was for the next try.
Repair recoverPartialChunks(const QString &folder);

// Cuts a file back to its first length bytes, in place, and syncs it: needs
// no free space. 0 or the errno of the failure.
int cutFile(const QString &path, qsizetype length);

// Deletes a recording folder with everything in it.
bool remove(const QString &folder);

}
