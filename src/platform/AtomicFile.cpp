/*
 * Replaces a file through a temporary one in the same folder: replace() writes it with writeAll(),
 * syncs it, renames it over the target and then calls syncFolder(). The first error stops the work
 * and is returned as an errno.
 */
#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

bool writeAll(int fd, const void *data, size_t size)
{
    const auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

int replace(const QString &path, QByteArrayView data, mode_t newFileMode)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;

    struct stat existing;
    // mkostemp() creates the file as 0600, so the mode is set explicitly. The mask drops the file
    // type: 0100644 becomes 0644.
    const mode_t mode = ::stat(target.constData(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode;
    // Every step is checked: a write, the sync or the close may each be where a
    // full disk or a failing device shows.
    int error = 0;
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, data.data(), size_t(data.size())) || ::fsync(fd) != 0)
        error = errno;
    // close() runs even after a failure, but must not hide the earlier error.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return error;
    }
    // The result is ignored because the rename has already happened and path holds the new data.
    syncFolder(QFileInfo(path).absolutePath());
    return 0;
}

int syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

}
