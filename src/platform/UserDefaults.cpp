/*
 * Keeps the app's settings in one INI file behind a single QSettings object and one mutex. Calls
 * that reach the store hold the mutex, and those that change it also sync, so a change is written
 * out at once. The typed readers start from value() and turn the stored text back into the wanted
 * type. A Setting ties a key to its type and default and goes through the same calls.
 */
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

// The caller must hold storeLock() for as long as it uses the returned reference.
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
    // Qt reports the current user's rights beside the owner's, so both sets are named; with the
    // Owner flags alone the comparisons below would not match.
    constexpr auto ownerFile = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    // A folder also needs the execute right, or its files cannot be reached: 0700 here against
    // 0600 for the file.
    constexpr auto ownerFolder = ownerFile | QFile::ExeOwner | QFile::ExeUser;
    const QString path = UserDefaults::filePath();
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    if (QFile::permissions(folder) != ownerFolder)
        QFile::setPermissions(folder, ownerFolder);
    // A missing file is first made empty and private, so the first save already has narrow
    // permissions to take over.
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
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/brevanto");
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
    // This comes before the write because the save takes over whatever permissions the file has by
    // then.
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

std::optional<bool> storedBool(const QString &key)
{
    // value() takes the lock itself. QMutex is not recursive by default, so holding storeLock()
    // around this call would deadlock.
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // The file's text, as the store hands it back after a restart (or a hand
    // wrote it). A value of another type (a number) is no bool.
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        // The match is exact: "True" or "yes" gives no answer, and boolValue() then returns its
        // fallback.
        const QString text = v.toString();
        if (text == u"true" || text == u"1")
            return true;
        if (text == u"false" || text == u"0")
            return false;
    }
    return std::nullopt;
}

bool boolValue(const QString &key, bool fallback)
{
    return storedBool(key).value_or(fallback);
}

QString stringValue(const QString &key, const QString &fallback)
{
    const QVariant v = value(key);
    // Only a missing key brings the fallback; a stored empty text is returned as it is.
    return v.isValid() ? v.toString() : fallback;
}

template<> std::optional<bool> Setting<bool>::stored() const
{
    return storedBool(m_key);
}

template<> std::optional<QString> Setting<QString>::stored() const
{
    // The qualified name is needed: plain value() would find the member of Setting, which takes no
    // key and itself calls stored().
    const QVariant v = UserDefaults::value(m_key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

template<> std::optional<QByteArray> Setting<QByteArray>::stored() const
{
    const QVariant v = UserDefaults::value(m_key);
    if (!v.isValid())
        return std::nullopt;
    return v.toByteArray();
}

// Defines one accessor whose name is also its key, so uiLanguage() reads "uiLanguage". Renaming an
// accessor would lose what is stored under the old key.
#define USER_DEFAULT(name, Type, fallback)                                                                             \
    const Setting<Type> &name()                                                                                        \
    {                                                                                                                  \
        static const Setting<Type> setting(QStringLiteral(#name), fallback);                                           \
        return setting;                                                                                                \
    }

USER_DEFAULT(uiLanguage, QString, QStringLiteral("auto"))
USER_DEFAULT(recordingLanguage, QString, QStringLiteral("auto"))
USER_DEFAULT(autoAnswerPrompts, bool, true)
USER_DEFAULT(autoStartRecording, bool, false)
USER_DEFAULT(stillInMeetingCheck, bool, true)
USER_DEFAULT(betaSeparateTracks, bool, false)
USER_DEFAULT(microphoneUID, QString, QString())
USER_DEFAULT(permissionsOnboarded, bool, false)
USER_DEFAULT(systemAudioAsked, bool, false)
USER_DEFAULT(updateBleedingEdge, bool, false)
USER_DEFAULT(uploadOverCellular, bool, true)
USER_DEFAULT(lastFinalizedRecording, QString, QString())
USER_DEFAULT(cachedUser, QByteArray, QByteArray())
USER_DEFAULT(sessionRecord, QByteArray, QByteArray())

#undef USER_DEFAULT

Setting<bool> detect(const QString &callApp, bool fallback)
{
    // The key depends on the argument, so a new Setting is returned by value: "abc" gives
    // "detect.abc".
    return Setting<bool>(QStringLiteral("detect.") + callApp, fallback);
}

Setting<QByteArray> calendarCache(const QString &userId)
{
    return Setting<QByteArray>(QStringLiteral("calendarCache.") + userId);
}

Setting<QString> shortcut(const QString &name)
{
    // The name is the whole key, without a prefix, so it must differ from the keys declared above.
    return Setting<QString>(name);
}

}
