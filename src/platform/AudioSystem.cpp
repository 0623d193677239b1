/*
 * Turns raw sound server state into answers and signals. Lookups scan a snapshot's device lists,
 * and buildProcesses folds its streams into one entry per client, asking /proc for the path and
 * app id. A backend hands a finished snapshot to publish, which swaps it in under the mutex;
 * announce then compares old and new on the object's own thread and emits one signal per kind of
 * change. snapshot() takes the same mutex just long enough to copy the shared pointer.
 */
#include "platform/AudioSystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <unistd.h>

#include "platform/PulseAudioSystem.h"

namespace {

// The result points into the list itself, so it is valid only while that list lives unchanged.
// Null means no match.
template<typename Pred> const AudioDevice *findDevice(const QList<AudioDevice> &list, Pred pred)
{
    for (const auto &d : list) {
        if (pred(d))
            return &d;
    }
    return nullptr;
}

QPointer<AudioSystem> &sharedOverride()
{
    // A QPointer clears itself when the object is deleted, so shared() then falls back to the real
    // backend.
    static QPointer<AudioSystem> system;
    return system;
}

}

const AudioDevice *AudioSnapshot::sink(uint32_t index) const
{
    return findDevice(sinks, [&](const AudioDevice &d) { return d.index == index; });
}

const AudioDevice *AudioSnapshot::sinkNamed(const QString &name) const
{
    return findDevice(sinks, [&](const AudioDevice &d) { return d.name == name; });
}

const AudioDevice *AudioSnapshot::source(uint32_t index) const
{
    return findDevice(sources, [&](const AudioDevice &d) { return d.index == index; });
}

const AudioDevice *AudioSnapshot::sourceNamed(const QString &name) const
{
    return findDevice(sources, [&](const AudioDevice &d) { return d.name == name; });
}

// Needs streams and sources filled first, since recording is judged by looking up the source. Two
// streams of pid 42, one corked and nameless, one playing and named "Player", give one process
// with that name and isRunningOutput set.
void AudioSnapshot::buildProcesses(const PidLookup &pathOf, const PidLookup &sandboxAppIdOf)
{
    processes.clear();
    // Streams without a process id (native PipeWire clients) are told apart by binary and name.
    QHash<QString, qsizetype> byPid;
    for (const auto &s : std::as_const(streams)) {
        if (s.pid <= 0 && s.binary.isEmpty() && s.appName.isEmpty())
            continue;
        // The leading "?" keeps these keys apart from the purely numeric pid keys.
        const QString key =
            s.pid > 0 ? QString::number(s.pid) : QStringLiteral("?") + s.binary + QLatin1Char('\n') + s.appName;
        auto it = byPid.constFind(key);
        if (it == byPid.cend()) {
            AudioProcess p;
            p.pid = std::max(s.pid, 0);
            if (s.pid > 0)
                p.path = pathOf ? pathOf(s.pid) : processPath(s.pid);
            p.bundleID = s.appId;
            if (p.bundleID.isEmpty() && s.pid > 0)
                p.bundleID = sandboxAppIdOf ? sandboxAppIdOf(s.pid) : sandboxAppId(s.pid);
            p.binary = s.binary;
            p.name = s.appName;
            // The map holds positions, not pointers, because append may move the list's elements.
            it = byPid.insert(key, processes.size());
            processes.append(p);
        }
        AudioProcess &p = processes[*it];
        // A process may open streams with different names; the first that says something wins.
        if (p.bundleID.isEmpty())
            p.bundleID = s.appId;
        if (p.binary.isEmpty())
            p.binary = s.binary;
        if (p.name.isEmpty())
            p.name = s.appName;
        // Skipped only after the names are merged, so a paused stream still lists and names its
        // process.
        if (s.corked)
            continue;
        if (s.direction == AudioStream::Direction::playback) {
            p.isRunningOutput = true;
        } else {
            const AudioDevice *src = source(s.device);
            if (src && !src->isMonitor)
                p.isRunningInput = true;
        }
    }
}

QString processPath(int pid)
{
    if (pid <= 0)
        return {};
    char buf[4096];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
    if (n <= 0)
        return {};
    // readlink adds no terminator, so the length must come from n.
    return QString::fromUtf8(buf, n); // invalid sequences become replacement characters
}

QString sandboxAppId(int pid)
{
    if (pid <= 0)
        return {};
    // systemd puts a Flatpak app in a scope named "app-flatpak-<app id>-<number>.scope".
    QFile cgroup(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!cgroup.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = cgroup.read(8192);
    static const QByteArray marker = "app-flatpak-";
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype start = at + marker.size();
    const qsizetype end = text.indexOf(".scope", start);
    if (end < 0)
        return {};
    const QByteArray scope = text.mid(start, end - start);
    // The last dash is the one before the number, so dashes inside the id survive:
    // "org.example.My-App-123" gives "org.example.My-App".
    const qsizetype dash = scope.lastIndexOf('-');
    return QString::fromUtf8(dash > 0 ? scope.left(dash) : scope);
}

AudioSystem::~AudioSystem() = default;

std::shared_ptr<const AudioSnapshot> AudioSystem::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_snapshot;
}

AudioSystem *AudioSystem::shared()
{
    if (sharedOverride())
        return sharedOverride();
    // Built on the first call that finds no override, so qApp must exist by then.
    static PulseAudioSystem *real = [] {
        auto *system = new PulseAudioSystem(qApp);
        return system;
    }();
    return real;
}

void AudioSystem::setShared(AudioSystem *system)
{
    sharedOverride() = system;
}

// next must not be null, as it is dereferenced for the comparison.
void AudioSystem::publish(std::shared_ptr<const AudioSnapshot> next)
{
    std::shared_ptr<const AudioSnapshot> before;
    {
        std::lock_guard lock(m_mutex);
        before = std::exchange(m_snapshot, next);
    }
    // Signals go out after the lock is released, because a slot may call snapshot(), which takes
    // the same non-recursive mutex.
    if (QThread::currentThread() == thread()) {
        announce(*before, *next);
        return;
    }
    // The lambda holds both snapshots by shared pointer, so they outlive further publishes until
    // the queued call has run.
    QMetaObject::invokeMethod(
        this, [this, before, next] { announce(*before, *next); }, Qt::QueuedConnection);
}

void AudioSystem::announce(const AudioSnapshot &before, const AudioSnapshot &after)
{
    if (before.connected != after.connected)
        Q_EMIT connectedChanged();
    if (before.sinks != after.sinks || before.sources != after.sources)
        Q_EMIT devicesChanged();
    if (before.defaultSource != after.defaultSource)
        Q_EMIT defaultInputChanged();
    if (before.defaultSink != after.defaultSink)
        Q_EMIT defaultOutputChanged();
    if (before.streams != after.streams || before.processes != after.processes)
        Q_EMIT processesChanged();
}
