#pragma once

#include <QString>
#include <optional>

// Opening the app at login the way every XDG desktop does it: a desktop entry
// in the user's autostart folder ($XDG_CONFIG_HOME/autostart, by default
// ~/.config/autostart). The entry's presence is the setting; nothing else
// remembers it, so what the switch shows is what the desktop will do.
namespace AutostartEntry {

inline constexpr const char *fileName = "digital.ozr.brevanto.desktop";

QString folder();
QString path();

// The entry's text for the given program path; empty for a path that cannot
// be written into one (a control character in it).
QString contents(const QString &program);
// The Exec= value: the program as one argument, quoted as the Desktop Entry
// standard wants and escaped for the key file format; empty when it cannot be.
QString execValue(const QString &program);

// Whether the desktop starts the app at login: our entry exists and is
// neither hidden nor switched off (as GNOME's own tools switch it off).
bool isEnabled();

// Writes the entry atomically (a reader never sees half of it). Returns the
// system's error text when it could not be written.
std::optional<QString> enable(const QString &program);
// Removes the entry; nothing to do when there is none. Returns the system's
// error text when it could not be removed.
std::optional<QString> disable();

}
