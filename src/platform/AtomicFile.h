#pragma once

#include <QByteArrayView>
#include <QString>
#include <sys/types.h>

// Replacing a small file whole, so that a reader finds either the old bytes or
// the new ones, never a mix or an empty file. QSaveFile is not enough for this:
// on Qt 6.4 its commit() reports success when the flush of its buffer failed
// (a full disk), and renames an empty file over the old one.
namespace AtomicFile {

// Writes data to a new file beside path, syncs it, and renames it over path.
// 0 when path now holds data; otherwise the errno of the step that failed
// (ENOSPC, EROFS, EACCES, ...), with the old file left as it was and nothing
// else left behind. A new file gets newFileMode; a replaced one keeps its mode.
int replace(const QString &path, QByteArrayView data, mode_t newFileMode = 0600);

// Writes all of data to fd, going on after short writes and interruptions;
// false with errno set when a write fails.
bool writeAll(int fd, const void *data, size_t size);

// Makes renames and removals in folder durable (its entries synced to disk).
// 0 or the errno of the failure.
int syncFolder(const QString &folder);

}
