#pragma once

#include <QString>

// Starting the app again after an update: the app first quits as usual (its
// windows, its coordinator and its bus name go), then main() replaces the
// process with the new file, keeping the command line.
namespace AppRestart {

// Remembers the file to start once the event loop has ended.
void request(const QString &appFile);
bool isRequested();

// Replaces the process with the requested file; returns only when nothing was
// requested or the start failed (logged).
void execIfRequested(char *argv[]);

}
