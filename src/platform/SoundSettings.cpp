/*
 * Goes through a fixed list of settings programs and starts the first one found, detached from the
 * app.
 */
#include "platform/SoundSettings.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include "platform/PlatformLog.h"

namespace SoundSettings {

QList<Launcher> knownLaunchers()
{
    return {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
        {QStringLiteral("pavucontrol"), {}},
    };
}

std::optional<Launcher> find(const std::function<bool(const QString &)> &exists)
{
    for (const Launcher &launcher : knownLaunchers()) {
        // An empty function, the default, selects the PATH search; one passed in replaces it.
        const bool found =
            exists ? exists(launcher.program) : !QStandardPaths::findExecutable(launcher.program).isEmpty();
        if (found)
            return launcher;
    }
    return std::nullopt;
}

bool open()
{
    const auto launcher = find();
    if (!launcher) {
        qCInfo(lcSoundSettings,
               "no sound settings program is installed (gnome-control-center, systemsettings, pavucontrol)");
        return false;
    }
    // find() yields only the program's name, so PATH is searched again for the full path to start.
    const QString path = QStandardPaths::findExecutable(launcher->program);
    // Success means only that the process started; how it ends later is not seen.
    if (!QProcess::startDetached(path, launcher->arguments)) {
        qCWarning(lcSoundSettings, "could not start %s", qUtf8Printable(path));
        return false;
    }
    return true;
}

}
