#include "uploads/RecordingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "uploads/Adts.h"
#include "uploads/UploadsLog.h"

namespace RecordingFolder {

QString recordingsDirectory()
{
    static const QString root = [] {
        const QString dir =
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/Recordings");
        // Meeting audio of other people: readable by its owner only.
        if (QDir().mkpath(dir))
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return dir;
    }();
    return root;
}

QString path(const QString &root, const QUuid &id)
{
    return root + u'/' + id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QStringList> listNames(const QString &folder)
{
    // QDir cannot tell an empty folder from one it failed to open; readdir can.
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        names.append(QFile::decodeName(name));
    }
    // readdir ends with errno set when it failed: a shortened list is no list.
    const bool complete = errno == 0;
    ::closedir(dir);
    if (!complete)
        return std::nullopt;
    return names;
}

std::optional<QList<ChunkFile>> chunkFiles(const QString &folder)
{
    const auto names = listNames(folder);
    if (!names)
        return std::nullopt;
    QList<ChunkFile> chunks;
    for (const QString &name : *names) {
        if (auto chunk = ChunkFile::parse(name, folder))
            chunks.append(std::move(*chunk));
    }
    std::sort(chunks.begin(), chunks.end(), [](const ChunkFile &a, const ChunkFile &b) {
        return a.take != b.take ? a.take < b.take : a.seq < b.seq;
    });
    return chunks;
}

namespace {

// The longest ADTS frame: its length field has 13 bits.
constexpr qsizetype longestFrame = 8191;

// Reads fd to its end, but never more than most + 1 bytes (so a caller sees
// that there was more); nothing, with errno, when a read fails.
std::optional<QByteArray> readAtMost(int fd, qint64 most, int *error)
{
    QByteArray bytes;
    char buffer[65536];
    while (bytes.size() <= most) {
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qint64>(sizeof buffer, most + 1 - bytes.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

// Reads a part file, or as much of it as can hold a chunk: the repair keeps
// only the whole frames at its start, so what lies beyond the first broken
// frame never matters. Nothing (with errno) when it cannot be read, and when
// its frames run on past what a chunk can hold (EFBIG).
std::optional<QByteArray> readPart(const QString &path, int *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    auto bytes = readAtMost(fd, maxChunkBytes, error);
    if (bytes && bytes->size() > maxChunkBytes && Adts::validLength(*bytes) + longestFrame > maxChunkBytes) {
        *error = EFBIG;
        return std::nullopt;
    }
    return bytes;
}

}

std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit, QString *problem, bool *unfit)
{
    if (unfit)
        *unfit = false;
    const auto system = [&](int error) {
        *problem = QString::fromLocal8Bit(std::strerror(error));
        return std::nullopt;
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return system(errno);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return system(errno);
    if (!S_ISREG(info.st_mode)) {
        if (unfit)
            *unfit = true;
        *problem = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    // Read to the end, not to the size stat gave: the file may still change,
    // but what is read never passes the limit.
    int error = 0;
    auto bytes = readAtMost(fd, limit, &error);
    if (!bytes)
        return system(error);
    if (bytes->size() > limit) {
        if (unfit)
            *unfit = true;
        *problem = QStringLiteral("more than the %1 bytes it may hold").arg(limit);
        return std::nullopt;
    }
    return bytes;
}

int cutFile(const QString &path, qsizetype length)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::ftruncate(fd, off_t(length)) != 0 || ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    return error;
}

Repair recoverPartialChunks(const QString &folder)
{
    Repair repair;
    const auto names = listNames(folder);
    if (!names)
        return repair; // nothing to repair that we can see; the upload checks the folder itself
    const auto failed = [&](int error, const QString &name, const char *step) {
        qCWarning(lcRecordingFolder).noquote()
            << "cannot" << step << name << "in" << folder << ":" << QString::fromLocal8Bit(std::strerror(error));
        if (repair.complete)
            repair.error = error;
        repair.complete = false;
    };
    for (const QString &name : *names) {
        // Only part files of chunks: a bare ".part" names no chunk, and a
        // folder or a link by such a name is not ours to repair.
        if (!name.endsWith(ChunkFile::partSuffix) || name.size() == ChunkFile::partSuffix.size())
            continue;
        const QString partPath = folder + u'/' + name;
        const QFileInfo info(partPath);
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString finalPath = folder + u'/' + name.chopped(ChunkFile::partSuffix.size());
        int error = 0;
        const auto bytes = readPart(partPath, &error);
        if (!bytes) {
            failed(error, name, "read");
            continue;
        }
        const qsizetype valid = Adts::validLength(*bytes);
        if (valid == 0) {
            if (::unlink(QFile::encodeName(partPath).constData()) != 0)
                failed(errno, name, "delete");
            continue;
        }
        // Cut in place and only then rename: the part file stays the one copy
        // of its audio until the chunk's name holds it, and a full disk cannot
        // stop a file from shrinking.
        if (valid < info.size()) {
            if (const int cutError = cutFile(partPath, valid)) {
                failed(cutError, name, "cut");
                continue;
            }
        }
        if (::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(finalPath).constData()) != 0) {
            failed(errno, name, "rename");
            continue;
        }
        AtomicFile::syncFolder(folder);
    }
    return repair;
}

bool remove(const QString &folder)
{
    return QDir(folder).removeRecursively();
}

}
