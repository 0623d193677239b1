/*
 * Treats one desktop entry file as the whole login setting: enable writes it, disable removes it
 * and isEnabled parses it afresh on each call. The text is built from the program path by way of
 * DesktopEntry's quoting, and an unquotable path travels up as an empty string until enable turns
 * it into an error. Both writers return nothing on success and a reason on failure.
 */
#include "platform/AutostartEntry.h"
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/PlatformLog.h"

namespace AutostartEntry {

namespace {

// A key file boolean: only "true" and "false" are valid; anything else
// leaves the default.
std::optional<bool> boolValue(QStringView value)
{
    if (value == u"true")
        return true;
    if (value == u"false")
        return false;
    return std::nullopt;
}

}

QString folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString path()
{
    return folder() + QLatin1Char('/') + QLatin1String(fileName);
}

QString execValue(const QString &program)
{
    return DesktopEntry::quotedProgram(program).value_or(QString());
}

// An empty result means the program could not be quoted, so callers must check before writing.
QString contents(const QString &program)
{
    const QString exec = execValue(program);
    if (exec.isEmpty())
        return {};
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Brevanto\n"
                          "Comment=Records your meetings\n"
                          "Exec=%1\n"
                          "Icon=digital.ozr.brevanto\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec);
}

// Reads the file line by line; a missing or unreadable one counts as off. With neither key present
// the entry is on, while "Hidden=true" or "X-GNOME-Autostart-enabled=false" alone turns it off.
bool isEnabled()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inMainGroup = false;
    bool hidden = false;
    bool gnomeEnabled = true;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Keys count only inside this group, so a Hidden line under another heading changes
            // nothing.
            inMainGroup = line == u"[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QStringView key = QStringView(line).left(equals).trimmed();
        const QStringView value = QStringView(line).mid(equals + 1).trimmed();
        // An invalid value such as "Hidden=1" keeps what was read before, and with repeated keys
        // the last valid one wins.
        if (key == u"Hidden")
            hidden = boolValue(value).value_or(hidden);
        else if (key == u"X-GNOME-Autostart-enabled")
            gnomeEnabled = boolValue(value).value_or(gnomeEnabled);
    }
    return !hidden && gnomeEnabled;
}

std::optional<QString> enable(const QString &program)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder())) {
        qCWarning(lcAutostart) << "cannot create the autostart folder" << folder();
        return QStringLiteral("%1: cannot create the folder").arg(folder());
    }
    const QByteArray text = contents(program).toUtf8();
    if (text.isEmpty()) {
        qCWarning(lcAutostart) << "the program's path holds a control character; no autostart entry is written";
        return QStringLiteral("the program's path holds a control character");
    }
    // A non-zero result is an errno value, which strerror turns into the returned reason.
    if (const int error = AtomicFile::replace(path(), text, 0644)) {
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        qCWarning(lcAutostart) << "cannot write the autostart entry:" << reason;
        return reason;
    }
    qCInfo(lcAutostart) << "opens at login";
    return std::nullopt;
}

std::optional<QString> disable()
{
    QFile file(path());
    // An entry that is already gone counts as success, so disabling twice is harmless.
    if (!file.exists())
        return std::nullopt;
    if (!file.remove()) {
        qCWarning(lcAutostart) << "cannot remove the autostart entry:" << file.errorString();
        return file.errorString();
    }
    qCInfo(lcAutostart) << "no longer opens at login";
    return std::nullopt;
}

}
