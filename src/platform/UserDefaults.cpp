#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

namespace {

QMutex &storeLock()
{
    static QMutex lock;
    return lock;
}

QSettings &store()
{
    // One QSettings for the process; QSettings itself is reentrant but not
    // thread-safe for a shared instance, hence the lock around every use.
    static QSettings settings(UserDefaults::filePath(), QSettings::IniFormat);
    return settings;
}

// QSettings saves through a temporary file that takes over the permissions of
// the existing one, so a private file stays private. One made (or widened) by
// someone else is narrowed: owner-only file in an owner-only folder.
void ensurePrivateFile()
{
    constexpr auto ownerFile = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    constexpr auto ownerFolder = ownerFile | QFile::ExeOwner | QFile::ExeUser;
    const QString path = UserDefaults::filePath();
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    if (QFile::permissions(folder) != ownerFolder)
        QFile::setPermissions(folder, ownerFolder);
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.setPermissions(ownerFile);
        return;
    }
    if (QFile::permissions(path) != ownerFile)
        QFile::setPermissions(path, ownerFile);
}

}

namespace UserDefaults {

QString filePath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/brevanto");
    return dir + QStringLiteral("/brevanto.conf");
}

QVariant value(const QString &key, const QVariant &fallback)
{
    QMutexLocker locker(&storeLock());
    return store().value(key, fallback);
}

bool contains(const QString &key)
{
    QMutexLocker locker(&storeLock());
    return store().contains(key);
}

void setValue(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&storeLock());
    ensurePrivateFile();
    store().setValue(key, value);
    store().sync();
}

void remove(const QString &key)
{
    QMutexLocker locker(&storeLock());
    store().remove(key);
    store().sync();
}

bool boolValue(const QString &key, bool fallback)
{
    const QVariant v = value(key);
    return v.isValid() ? v.toBool() : fallback;
}

QString stringValue(const QString &key, const QString &fallback)
{
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : fallback;
}

}
