#pragma once

// What several benchmarks share: a network that never changes, the CPU time of
// this or another process and its share of a core, and a coroutine wait on a
// condition.
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/NetworkMonitor.h"

namespace bench {

class SteadyNetwork final : public NetworkMonitor
{
public:
    Path current() const override { return {}; }
};

// User and system CPU seconds of this process so far.
inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system CPU seconds of another process so far; 0 once it is gone.
inline double cpuSecondsOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // utime and stime are the 12th and 13th fields after the command's closing parenthesis.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() <= 12)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The CPU that `cpu` (seconds so far, of whatever it counts) takes from its
// construction on, in seconds and as percent of one core.
class CpuMeter
{
public:
    explicit CpuMeter(std::function<double()> cpu = cpuSeconds) : m_cpu(std::move(cpu)), m_before(m_cpu())
    {
        m_wall.start();
    }
    double seconds() const { return m_cpu() - m_before; }
    double wallSeconds() const { return double(m_wall.elapsed()) / 1000.0; }
    double percent() const { return 100.0 * seconds() / wallSeconds(); }

private:
    std::function<double()> m_cpu;
    double m_before;
    QElapsedTimer m_wall;
};

// Voluntary context switches of every thread of a process (a thread going to
// sleep, to be woken again), by thread id; empty once the process is gone.
inline QHash<QString, qint64> switchesByThread(const QString &pid)
{
    QHash<QString, qint64> counts;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + QLatin1Char('/') + tid + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                counts.insert(tid, line.mid(line.indexOf(':') + 1).trimmed().toLongLong());
        }
    }
    return counts;
}

// The wakeups of all threads of a process (this one by default) from its
// construction on, per second. Threads alive at the end count; one born
// meanwhile counts from zero.
class WakeupMeter
{
public:
    explicit WakeupMeter(QString pid = QStringLiteral("self"))
        : m_pid(std::move(pid)), m_before(switchesByThread(m_pid))
    {
        m_wall.start();
    }
    double perSecond() const
    {
        qint64 total = 0;
        const auto after = switchesByThread(m_pid);
        for (auto it = after.begin(); it != after.end(); ++it)
            total += it.value() - m_before.value(it.key(), 0);
        return double(total) * 1000.0 / double(std::max<qint64>(m_wall.elapsed(), 1));
    }
    // The same by thread name (threads of one name summed), busiest first, as
    // "name n, name n, …": which thread a change of the total came from.
    QString byThread() const
    {
        QHash<QString, qint64> byName;
        const auto after = switchesByThread(m_pid);
        for (auto it = after.begin(); it != after.end(); ++it) {
            QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(m_pid, it.key()));
            const QString name =
                comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : it.key();
            byName[name] += it.value() - m_before.value(it.key(), 0);
        }
        QList<std::pair<qint64, QString>> sorted;
        for (auto it = byName.begin(); it != byName.end(); ++it)
            sorted.append({it.value(), it.key()});
        std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        const double seconds = double(std::max<qint64>(m_wall.elapsed(), 1)) / 1000.0;
        QStringList parts;
        for (const auto &[count, name] : sorted) {
            if (count > 0)
                parts.append(QStringLiteral("%1 %2").arg(name).arg(double(count) / seconds, 0, 'f', 1));
        }
        return parts.join(QStringLiteral(", "));
    }

private:
    QString m_pid;
    QHash<QString, qint64> m_before;
    QElapsedTimer m_wall;
};

// Percent of one core this process uses over the given seconds.
inline QCoro::Task<double> cpuPercentOver(std::chrono::seconds stretch)
{
    const CpuMeter meter;
    co_await QCoro::sleepFor(stretch);
    co_return meter.percent();
}

// Resumes once the condition holds, looking every `poll`.
inline QCoro::Task<> waitUntil(std::function<bool()> condition,
                               std::chrono::milliseconds poll = std::chrono::milliseconds(5))
{
    while (!condition())
        co_await QCoro::sleepFor(poll);
}

}
