// A process that installs the crash handler and then crashes, for the
// reporter's tests: crash_child <report folder> <secret of the run>.
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <string>

#include "platform/CrashHandler.h"

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    if (!CrashHandler::install(QString::fromLocal8Bit(argv[1]), "brevanto-macos@9.9.9+99"))
        return 3;
    // A secret in the crashing process's memory must not reach the report.
    volatile std::string secret = argv[2];
    (void)secret;
    std::fflush(stdout);
    volatile int *volatile nowhere = nullptr;
    *nowhere = 42;
    return 0;
}
