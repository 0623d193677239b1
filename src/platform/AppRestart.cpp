/*
 * Keeps a file path and an argument list until the process exits, then replaces the process with
 * that file. request() fills both and registers the exit handler, and isRequested() tells whether
 * a path is set.
 */
#include "platform/AppRestart.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace AppRestart {

namespace {

QByteArray &target()
{
    static QByteArray file;
    return file;
}

QList<QByteArray> &arguments()
{
    static QList<QByteArray> list;
    return list;
}

// Runs after main() has returned: its windows, its coordinator and its
// single-instance name are gone, so the new version starts as the only one.
void execAtExit()
{
    std::vector<char *> argv;
    argv.push_back(target().data());
    for (QByteArray &argument : arguments())
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // execv() would discard output still held in stdio buffers.
    std::fflush(nullptr);
    ::execv(target().constData(), argv.data());
    std::fprintf(stderr, "brevanto: the updated app could not be started: %s\n", std::strerror(errno));
}

}

void request(const QString &appFile)
{
    const bool first = target().isEmpty();
    target() = QFile::encodeName(appFile);
    arguments().clear();
    const QStringList running = QCoreApplication::arguments();
    for (qsizetype i = 1; i < running.size(); ++i)
        arguments().append(QFile::encodeName(running[i]));
    // Registered after both statics exist: exit undoes things in reverse order, so the handler
    // runs before they are destroyed. A later request only swaps the path and arguments.
    if (first)
        std::atexit(execAtExit);
}

bool isRequested()
{
    return !target().isEmpty();
}

}
