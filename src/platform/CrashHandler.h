#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Writes a report when the process crashes (a fault, an abort), to be sent at
// the next launch. The signal handler is async-signal-safe: it only formats
// numbers into fixed buffers and calls write(), backtrace() (loaded in
// advance) and backtrace_symbols_fd(), on a stack of its own so that a stack
// overflow is reported too: the kernel gives each thread its own signal
// stack, so every thread the app starts asks for one (protectThisThread).
// The report holds the signal, the time, the release
// and the backtrace; nothing of the app's data.
namespace CrashHandler {

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT; reports
// go into `folder` (created, owner only). Once per process; false when the
// folder cannot be made.
bool install(const QString &folder, const QByteArray &release);

// Gives the calling thread its own signal stack (freed when the thread ends),
// so that a stack overflow on it leaves a report. Call first thing in every
// thread the app starts; nothing happens before install(), or when the thread
// has one already.
void protectThisThread();

// At most this many reports wait; older ones are removed unread.
constexpr int maxPending = 20;

struct Report
{
    QString path;
    int signal = 0;
    qint64 time = 0; // seconds since 1970
    QString release;
    QStringList frames; // innermost first, as backtrace_symbols_fd wrote them
};

// The reports left in `folder`, the newest maxPending of them, oldest first.
// Unreadable or malformed files are removed (they are our own scratch and
// would never become readable), as are reports beyond the newest maxPending.
QList<Report> pending(const QString &folder);

// The name of a signal ("SIGSEGV"); "signal <n>" for others.
QString signalName(int signal);

}
