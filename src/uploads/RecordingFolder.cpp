#include "uploads/RecordingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <dirent.h>

#include "recording/Adts.h"

namespace RecordingFolder {

QString recordingsDirectory()
{
    static const QString root = [] {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
            + QStringLiteral("/Recordings");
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

bool recoverPartialChunks(const QString &folder)
{
    const auto names = listNames(folder);
    if (!names)
        return true; // nothing to repair that we can see; the upload checks the folder itself
    bool allDealtWith = true;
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
        QFile part(partPath);
        if (!part.open(QIODevice::ReadOnly)) {
            allDealtWith = false;
            continue;
        }
        const QByteArray bytes = part.readAll();
        const bool readWhole = part.error() == QFileDevice::NoError;
        part.close();
        if (!readWhole) {
            allDealtWith = false;
            continue;
        }
        const qsizetype valid = Adts::validLength(bytes);
        if (valid == 0) {
            if (!QFile::remove(partPath))
                allDealtWith = false;
        } else if (valid == bytes.size()) {
            if (QFile::exists(finalPath) && !QFile::remove(finalPath)) {
                allDealtWith = false;
                continue;
            }
            if (!QFile::rename(partPath, finalPath))
                allDealtWith = false;
        } else {
            QSaveFile cut(finalPath);
            if (!cut.open(QIODevice::WriteOnly) || cut.write(bytes.constData(), valid) != valid
                || !cut.commit()) {
                allDealtWith = false;
                continue;
            }
            // The whole chunk exists now; a part file that will not go is dealt with next time.
            QFile::remove(partPath);
        }
    }
    return allDealtWith;
}

bool remove(const QString &folder)
{
    return QDir(folder).removeRecursively();
}

}
