// Replacing a file whole on a disk that is full or read-only: a small tmpfs
// mounted for the test, so the write fails in the kernel.
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <cerrno>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "support/SmallDisk.h"

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList names(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

mode_t modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

}

// A failed replacement leaves the old file whole and nothing beside it; a good
// one keeps the old file's mode and gives a new file the mode asked for.
TEST(AtomicFile, AFailedWriteKeepsTheOldFile)
{
    SmallDisk disk(64);
    SMALL_DISK_OR_SKIP(disk);
    const QString path = disk.filePath(QStringLiteral("entry"));

    ASSERT_EQ(AtomicFile::replace(path, "first", 0640), 0);
    EXPECT_EQ(contents(path), "first");
    EXPECT_EQ(modeOf(path), 0640u);
    ::chmod(QFile::encodeName(path).constData(), 0604);
    ASSERT_EQ(AtomicFile::replace(path, "second"), 0);
    EXPECT_EQ(contents(path), "second");
    EXPECT_EQ(modeOf(path), 0604u);

    // Small enough for the buffer Qt's QSaveFile flushes only at its commit.
    disk.fill();
    EXPECT_EQ(AtomicFile::replace(path, QByteArray(3000, 'x')), ENOSPC);
    EXPECT_EQ(contents(path), "second");
    disk.release();

    ASSERT_TRUE(disk.setReadOnly(true));
    EXPECT_EQ(AtomicFile::replace(path, "third"), EROFS);
    EXPECT_EQ(contents(path), "second");
    ASSERT_TRUE(disk.setReadOnly(false));

    EXPECT_EQ(names(disk.path()), QStringList{QStringLiteral("entry")});
    EXPECT_EQ(AtomicFile::replace(disk.filePath(QStringLiteral("gone/entry")), "x"), ENOENT);
}
