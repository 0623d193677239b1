#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// A real file system of a few pages for one test: a tmpfs mounted on a fresh
// folder, which the test can fill to the last byte or turn read-only, so a
// write fails the way it fails on a full or read-only disk, in the kernel, for
// every layer above it. Mounting needs CAP_SYS_ADMIN (root); where it is
// refused, mounted() is false and skipReason() says why: skip the test then
// (SMALL_DISK_OR_SKIP).
class SmallDisk
{
public:
    explicit SmallDisk(int kibibytes = 256)
    {
        const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k,mode=0700";
        if (::mount("tmpfs", QFile::encodeName(m_mountPoint.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData())
            == 0) {
            m_mounted = true;
        } else {
            m_skipReason = QStringLiteral("cannot mount a small tmpfs for the full-disk cases (needs root): %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString skipReason() const { return m_skipReason; }
    QString path() const { return m_mountPoint.path(); }
    QString filePath(const QString &name) const { return m_mountPoint.filePath(name); }

    // Takes every free page; release() gives them back.
    void fill()
    {
        const int fd =
            ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const QByteArray page(4096, 'x');
        while (::write(fd, page.constData(), page.size()) > 0) {}
        // A page only partly free still takes single bytes.
        while (::write(fd, "x", 1) > 0) {}
        ::close(fd);
    }
    void release() { ::unlink(QFile::encodeName(fillerPath()).constData()); }

    // Remounts read-only or writable again; false when the kernel refuses (a file open for writing).
    bool setReadOnly(bool readOnly)
    {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return ::mount(nullptr, QFile::encodeName(path()).constData(), nullptr, flags, nullptr) == 0;
    }

private:
    QString fillerPath() const { return m_mountPoint.filePath(QStringLiteral(".filler")); }

    QTemporaryDir m_mountPoint;
    bool m_mounted = false;
    QString m_skipReason;
};

#define SMALL_DISK_OR_SKIP(disk)                                                                                       \
    if (!(disk).mounted())                                                                                             \
    GTEST_SKIP() << (disk).skipReason().toStdString()
