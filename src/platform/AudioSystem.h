#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// What the sound server holds at one moment: devices, defaults and the streams of
// client processes, with the processes derived from those streams. A snapshot is
// immutable; readers on any thread take the current one without waiting on the server.

// A sink (output) or a source (input) of the sound server.
struct AudioDevice
{
    uint32_t index = UINT32_MAX;
    QString name;        // the server's stable name; what "microphoneUID" stores
    QString description; // the human-readable name
    int sampleRate = 0;
    int channels = 0;
    bool isMonitor = false; // a source that mirrors a sink
    uint32_t monitorOfSink = UINT32_MAX;
    QString monitorSourceName;   // for sinks: the source that mirrors it
    QString bus;                 // device.bus ("bluetooth", "usb", "pci", ...)
    QString formFactor;          // device.form_factor ("headphone", "headset", ...)
    uint32_t activePortType = 0; // pa_device_port_type of the active port, 0 when unknown
    QString activePortName;

    bool operator==(const AudioDevice &) const = default;
};

// A client stream: playback into a sink, or recording from a source.
struct AudioStream
{
    enum class Direction { playback, record };

    uint32_t index = UINT32_MAX;
    Direction direction = Direction::playback;
    uint32_t device = UINT32_MAX; // sink index for playback, source index for record
    bool corked = false;
    int pid = -1;    // the client's own (application.process.id); -1 when it names none
    QString binary;  // application.process.binary
    QString appName; // application.name
    QString appId;   // application.id, else the sandbox's app id
    int channels = 0;
    int sampleRate = 0;

    bool operator==(const AudioStream &) const = default;
};

// One client process as the callers see it, built from its streams.
struct AudioProcess
{
    int pid = -1;
    QString bundleID;             // application.id or the Flatpak app id; empty when none
    QString path;                 // the executable, from /proc/<pid>/exe; empty when unreadable
    QString binary;               // application.process.binary
    QString name;                 // application.name
    bool isRunningInput = false;  // an uncorked record stream on a source that is not a monitor
    bool isRunningOutput = false; // an uncorked playback stream

    bool operator==(const AudioProcess &) const = default;
};

struct AudioSnapshot
{
    bool connected = false;
    QString serverName;
    QString defaultSink;
    QString defaultSource;
    QList<AudioDevice> sinks;      // server order
    QList<AudioDevice> sources;    // server order, monitors included
    QList<AudioStream> streams;    // client streams only: the server's own and ours are left out
    QList<AudioProcess> processes; // by first appearance among the streams

    const AudioDevice *sink(uint32_t index) const;
    const AudioDevice *sinkNamed(const QString &name) const;
    const AudioDevice *source(uint32_t index) const;
    const AudioDevice *sourceNamed(const QString &name) const;

    // Groups the streams into processes. pathOf and appIdOf read /proc by default.
    using PidLookup = std::function<QString(int pid)>;
    void buildProcesses(const PidLookup &pathOf = {}, const PidLookup &sandboxAppIdOf = {});
};

// The executable path of a process ("" for pid <= 0 or when unreadable).
QString processPath(int pid);
// The Flatpak app id of a sandboxed process, "" otherwise.
QString sandboxAppId(int pid);

// The sound server as the app sees it. The real backend speaks to PulseAudio or
// PipeWire's pulse server on its own thread; tests use a double. Signals are
// delivered on the main thread, and only for real changes.
class AudioSystem : public QObject
{
    Q_OBJECT
public:
    enum class Property { devices, defaultInput, defaultOutput, processes };

    using QObject::QObject;
    ~AudioSystem() override;

    // Safe from any thread; never blocks on the server.
    std::shared_ptr<const AudioSnapshot> snapshot() const;
    QList<AudioProcess> runningProcesses() const { return snapshot()->processes; }

    // The process-wide backend, created on first use (from the main thread).
    static AudioSystem *shared();
    // Tests put a double in place of the real backend; nullptr restores it.
    static void setShared(AudioSystem *system);

    // Marks streams and clients that belong to this app, so no list ever shows them.
    static const char *ownPropertyName() { return "brevanto.own"; }

Q_SIGNALS:
    void devicesChanged();
    void defaultInputChanged();
    void defaultOutputChanged();
    void processesChanged();
    void connectedChanged();

protected:
    // Stores a new snapshot (any thread) and announces what changed on the main thread.
    void publish(std::shared_ptr<const AudioSnapshot> next);

private:
    void announce(const AudioSnapshot &before, const AudioSnapshot &after);

    mutable std::mutex m_mutex;
    std::shared_ptr<const AudioSnapshot> m_snapshot = std::make_shared<AudioSnapshot>();
};
