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

// Turns every ".part" file a crash or a failed writer left behind into a chunk
// of whole ADTS frames (or deletes it when not one frame is whole). False when a
// part file could not be read, cut, moved or deleted; it then stays for the next try.
bool recoverPartialChunks(const QString &folder);

// Deletes a recording folder with everything in it.
bool remove(const QString &folder);

}
