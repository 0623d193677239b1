// A process for the tests of crash reports and restarts:
//   crash_child <report folder> <secret of the run>: installs the crash handler and crashes;
//   crash_child --restart-into <file> <arguments...>: asks for a restart and ends normally.
#include <QByteArray>
#include <QCoreApplication>
#include <cstring>
#include <QString>
#include <cstdio>
#include <string>

#include "platform/AppRestart.h"
#include "platform/CrashHandler.h"

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    if (std::strcmp(argv[1], "--restart-into") == 0) {
        QCoreApplication app(argc, argv);
        AppRestart::request(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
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
