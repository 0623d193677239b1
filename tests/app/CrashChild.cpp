// A process for the tests of crash reports and restarts:
//   crash_child <report folder> <secret of the run>: installs the crash handler and crashes;
//   crash_child --overflow-on-worker <report folder>: installs the crash handler and
//     overflows the stack of a worker thread of the app's kind;
//   crash_child --restart-into <file> <arguments...>: asks for a restart and ends normally.
#include <QByteArray>
#include <QCoreApplication>
#include <cstring>
#include <QString>
#include <cstdio>
#include <string>

#include "platform/AppRestart.h"
#include "platform/CrashHandler.h"
#include "recording/SerialQueue.h"

#include <unistd.h>

namespace {

volatile bool keepGoing = true;

// Never returns: each call takes another kilobyte of stack until there is none.
__attribute__((noinline)) int deeper(int depth)
{
    volatile char pad[1024];
    pad[0] = char(depth);
    return keepGoing ? deeper(depth + 1) + pad[0] : pad[0];
}

}

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    if (std::strcmp(argv[1], "--restart-into") == 0) {
        QCoreApplication app(argc, argv);
        AppRestart::request(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    if (std::strcmp(argv[1], "--overflow-on-worker") == 0) {
        if (!CrashHandler::install(QString::fromLocal8Bit(argv[2]), "brevanto-macos@9.9.9+99"))
            return 3;
        SerialQueue worker("overflowing");
        worker.async([] { deeper(0); });
        for (;;)
            pause();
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
