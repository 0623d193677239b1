#pragma once

#include <QString>

// Starting the app again after an update: the app first quits as usual (its
// windows, its coordinator and its bus name go as main() returns), then, at
// exit, the process is replaced by the new file with the same arguments.
namespace AppRestart {

// Remembers the file to start when the process exits; takes the arguments of
// the running application. Main thread.
void request(const QString &appFile);
bool isRequested();

}
