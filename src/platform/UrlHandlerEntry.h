#pragma once

#include <QString>

// The desktop entry that makes the browser hand brevanto: addresses to
// `brevanto --callback %u`. Written into the user's applications folder and
// registered as the handler of x-scheme-handler/brevanto.
namespace UrlHandlerEntry {

inline constexpr const char *fileName = "digital.ozr.brevanto.callback.desktop";

// The entry's text for the given program path; empty for a path that cannot
// be written into one (a control character in it).
QString contents(const QString &program);

// The Exec= value: the program quoted as the Desktop Entry standard
// wants, then `--callback %u`; empty when it cannot be quoted.
QString execLine(const QString &program);

// The program the entry should run: the AppImage when we run from one, else
// this executable.
QString currentProgram();

// Writes the entry when it is missing or different and makes it the scheme's
// default handler (xdg-mime when present). False when the file could not be written.
bool install(const QString &program = currentProgram());

}
