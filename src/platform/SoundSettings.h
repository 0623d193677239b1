#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// The desktop's sound settings, where the user allows or picks a microphone:
// GNOME's Settings, KDE's System Settings module, or pavucontrol, the first one
// installed.
namespace SoundSettings {

struct Launcher
{
    QString program;
    QStringList arguments;
};

// The known settings programs, in order of preference.
QList<Launcher> knownLaunchers();
// The first known launcher whose program `exists` finds (default: on PATH).
std::optional<Launcher> find(const std::function<bool(const QString &)> &exists = {});
// Starts it detached; false (with a log line) when none is installed or it
// could not start.
bool open();

}
