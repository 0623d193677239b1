/*
 * Turns a fatal signal into a small text file and reads such files back later. install() fills the
 * static buffers, saves the earlier signal actions and registers onCrash(), which works from those
 * buffers and its own stack. pending() parses the line layout that onCrash() writes, so the two
 * must change together. protectThisThread() has an effect only once install() has succeeded.
 */
#include "platform/CrashHandler.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "platform/PlatformLog.h"

namespace CrashHandler {

namespace {

constexpr int handledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int maxFrames = 128;
// pending() deletes a larger file instead of loading it into memory.
constexpr qint64 maxReportBytes = 512 * 1024;

// Everything the handler needs is prepared before a crash can happen.
char folderPath[4096];
char releaseLine[512];
// Runs parallel to handledSignals: entry i holds the action that signal i had before install().
struct sigaction previous[sizeof(handledSignals) / sizeof(int)];
constexpr size_t signalStackBytes = 64 * 1024;
// Never goes back to 0, so a second signal, such as a fault while the report is being written,
// skips the report and goes straight to the earlier action.
volatile sig_atomic_t handling = 0;
std::atomic<bool> installed = false;

// write() may take only part of the text, hence the loop. On an error it gives up silently and the
// report stays cut short.
void writeAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

void writeText(int fd, const char *text)
{
    writeAll(fd, text, std::strlen(text));
}

// Decimal digits of a non-negative number into `out`; returns the length.
size_t formatNumber(long long value, char *out)
{
    // A long long has at most 19 digits, so `out` needs room for 20 bytes with the terminator.
    char digits[24];
    size_t count = 0;
    if (value < 0)
        value = 0;
    // Runs at least once so that 0 gives "0". Digits come out lowest first: 407 is stored as 7, 0,
    // 4 and turned round below.
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < sizeof(digits));
    for (size_t i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    out[count] = '\0';
    return count;
}

void writeNumber(int fd, long long value)
{
    char text[24];
    writeAll(fd, text, formatNumber(value, text));
}

void onCrash(int signal, siginfo_t *, void *)
{
    if (handling == 0) {
        handling = 1;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // <folder>/<seconds>-<pid>.crash
        char path[sizeof(folderPath) + 64];
        // The 64 spare bytes cover the slash, up to 19 digits of seconds, the dash, up to 10
        // digits of process id and the ending.
        size_t at = std::strlen(folderPath);
        std::memcpy(path, folderPath, at);
        path[at++] = '/';
        at += formatNumber(now.tv_sec, path + at);
        path[at++] = '-';
        at += formatNumber(getpid(), path + at);
        // Seven bytes: the six characters and the terminating null that open() needs.
        std::memcpy(path + at, ".crash", 7);

        // O_EXCL keeps an existing report from being overwritten; if the name is taken, no report
        // is written.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeText(fd, "brevanto-crash 1\nsignal ");
            writeNumber(fd, signal);
            writeText(fd, "\ntime ");
            writeNumber(fd, now.tv_sec);
            writeText(fd, "\n");
            // Brings its own line break, so "backtrace" starts a new line.
            writeText(fd, releaseLine);
            writeText(fd, "backtrace\n");
            void *frames[maxFrames];
            const int count = backtrace(frames, maxFrames);
            // The frames must come last, because pending() takes every line after "backtrace" as a
            // frame.
            backtrace_symbols_fd(frames, count, fd);
            ::close(fd);
        }
    }
    // Hand the signal to whoever had it before (the default: end the process).
    for (size_t i = 0; i < sizeof(handledSignals) / sizeof(int); ++i) {
        if (handledSignals[i] == signal)
            sigaction(signal, &previous[i], nullptr);
    }
    // The signal is blocked while its handler runs, so this one waits and reaches the restored
    // action when onCrash() returns. Without the restoring above it would come straight back here.
    raise(signal);
}

}

bool install(const QString &folder, const QByteArray &release)
{
    // A later call succeeds without looking at its arguments; the first folder and release stay in
    // force.
    if (installed)
        return true;
    // Made absolute so that a later change of working directory does not move the reports.
    const QByteArray encoded = QFile::encodeName(QDir(folder).absolutePath());
    if (encoded.size() + 1 > qsizetype(sizeof(folderPath)) || !QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    std::memcpy(folderPath, encoded.constData(), size_t(encoded.size()) + 1);
    // At most 8 + 400 bytes, a line break and a null: 410, which fits releaseLine.
    QByteArray line = "release " + release.left(400);
    // A line break inside the release would start a line that pending() could take for another
    // field.
    line.replace('\n', ' ');
    line += '\n';
    std::memcpy(releaseLine, line.constData(), size_t(line.size()) + 1);

    // backtrace() loads its unwinder on first use (which allocates): do it now.
    void *warmUp[2];
    backtrace(warmUp, 2);

    // An own stack, so that a stack overflow can still be reported.
    static char alternateStack[signalStackBytes];
    stack_t stack{};
    // The kernel goes on using this address after install() returns, hence a static buffer.
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    sigaltstack(&stack, nullptr);

    struct sigaction action
    {};
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // The other handled signals stay deliverable during onCrash(); `handling` deals with that
    // nesting.
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof(handledSignals) / sizeof(int); ++i)
        sigaction(handledSignals[i], &action, &previous[i]);
    installed = true;
    return true;
}

namespace {

// A signal stack of the calling thread's own, given back when it ends.
class ThreadSignalStack
{
public:
    ThreadSignalStack()
    {
        stack_t current{};
        if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
            return; // one is there already (the main thread's)
        void *memory =
            mmap(nullptr, signalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED)
            return;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = signalStackBytes;
        if (sigaltstack(&stack, nullptr) != 0) {
            munmap(memory, signalStackBytes);
            return;
        }
        m_memory = memory;
    }
    ~ThreadSignalStack()
    {
        if (!m_memory)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        // Switched off before the memory goes, or a late signal would run on an unmapped stack.
        sigaltstack(&off, nullptr);
        munmap(m_memory, signalStackBytes);
    }
    ThreadSignalStack(const ThreadSignalStack &) = delete;
    ThreadSignalStack &operator=(const ThreadSignalStack &) = delete;

private:
    // Set only when this object mapped and registered the stack; null makes the destructor leave
    // another owner's stack alone.
    void *m_memory = nullptr;
};

// "<seconds>-<pid>.crash": the seconds; 0 for a name of another form.
qint64 secondsOfName(const QString &name)
{
    // "1700000000-42.crash" gives 1700000000. Names that give 0 sort as the oldest and are the
    // first to be removed.
    return name.section(u'-', 0, 0).toLongLong();
}

}

void protectThisThread()
{
    if (!installed.load())
        return;
    // Built on a thread's first pass through here and destroyed when that thread ends; further
    // calls on it change nothing.
    thread_local ThreadSignalStack stack;
}

QList<Report> pending(const QString &folder)
{
    QList<Report> reports;
    const QDir dir(folder);
    // As text, "1000-1.crash" comes before "999-1.crash", so the sort below compares numbers.
    // Being stable, it keeps this order within one second.
    QStringList names = dir.entryList({QStringLiteral("*.crash")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    // A crash at every start must not pile up reports without end: the newest
    // ones tell the most, the others go unread.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return secondsOfName(a) < secondsOfName(b); });
    // With 23 files the first three go and 20 remain.
    while (names.size() > maxPending) {
        const QString oldest = names.takeFirst();
        qCInfo(lcCrash).noquote() << "removing an old crash report beyond the newest" << maxPending << oldest;
        QFile::remove(dir.filePath(oldest));
    }
    for (const QString &name : names) {
        Report report;
        report.path = dir.filePath(name);
        QFile file(report.path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > maxReportBytes) {
            qCWarning(lcCrash).noquote() << "removing an unreadable crash report" << name;
            QFile::remove(report.path);
            continue;
        }
        const QList<QByteArray> lines = file.readAll().split('\n');
        bool inFrames = false;
        bool wellFormed = !lines.isEmpty() && lines.first() == "brevanto-crash 1";
        for (const QByteArray &line : lines.mid(1)) {
            // Checked first, so a frame that happens to begin like a header line cannot change a
            // field. Unknown lines before "backtrace" are ignored.
            if (inFrames) {
                if (!line.isEmpty())
                    report.frames.append(QString::fromUtf8(line));
            } else if (line.startsWith("signal ")) {
                report.signal = line.mid(7).toInt();
            } else if (line.startsWith("time ")) {
                report.time = line.mid(5).toLongLong();
            } else if (line.startsWith("release ")) {
                report.release = QString::fromUtf8(line.mid(8));
            } else if (line == "backtrace") {
                inFrames = true;
            }
        }
        // The signal stays 0 when its line is missing or not a number. A report cut short after
        // that line is still kept, perhaps without frames.
        if (!wellFormed || report.signal <= 0) {
            qCWarning(lcCrash).noquote() << "removing a malformed crash report" << name;
            QFile::remove(report.path);
            continue;
        }
        // The file stays on disk, so it turns up again in the next call unless the caller removes
        // it by its path.
        reports.append(report);
    }
    return reports;
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

}
