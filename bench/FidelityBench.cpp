// bench_fidelity: whether a recording keeps the meeting on one clean timeline
// through what sound servers do, on the sound server it runs on (bench/fidelity.sh
// runs it on PulseAudio and on PipeWire).
//
// The yardstick needs no timing report of any server: the microphone is a remap of
// the call sink's monitor, so both tracks of a separate-track recording hear the same
// samples and their true offset is zero. A stand-in Zoom (signal_player, or pw-cat)
// plays sweeps into the call sink (FidelitySignal.h); the take's files are decoded
// and the two tracks cross-correlated every quarter second. A plain parecord of the
// same microphone runs beside the recorder: a silent stretch of a track is a hole
// only where that reference sounds, and the call lost across a server restart counts
// from when a new reference, started as the server returns, first hears the call.
// No capture hears what was said before its stream runs: another plain recording,
// started at the moment Record is pressed, tells where a client started then first
// hears anything, and the take's first moments count as holes only from there
// (when that is a stream's start-up, within 0.2 s).
// The take's length is compared with the steady clock from the start to the stop.
//
// One line per case, then "fidelity: <ms> ms worst offset change, <ms> ms worst
// hole, <s> s call lost on server restart, <ms> ms length error vs wall clock".
// FIDELITY_CASES (names, comma separated) runs some cases only;
// FIDELITY_STEADY_SECONDS sets the steady case's length (30); FIDELITY_OFFSETS
// prints every window's offset.
#include <QCoreApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/types.h>
#include <thread>

#include "FidelityAnalysis.h"
#include "recording/FidelityScenario.h"

namespace {

using fidelity::pactl;
using fidelity::waitFor;
using Steady = std::chrono::steady_clock;
// The longest a stream started with the take may take to hear anything and be allowed for.
constexpr double startUpSeconds = 0.2;

bool onPipeWire()
{
    return qEnvironmentVariable("BREVANTO_SOUND_SERVER") == u"pipewire";
}

double secondsBetween(Steady::time_point a, Steady::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The bench's devices: a headset (no echo cancellation, so the microphone's samples
// pass untouched), a second output that feeds the first (a stream moved there
// still reaches the microphone) and the microphone hearing the headset.
bool setUpDevices()
{
    pactl({"load-module", "module-null-sink", "sink_name=callsink", "rate=48000", "channels=2",
           "sink_properties=\"device.description=Headset device.bus=bluetooth node.group=brevanto.test\""});
    pactl({"load-module", "module-remap-sink", "sink_name=callsink2", "master=callsink",
           "sink_properties=\"device.description=Headphones device.bus=bluetooth\""});
    const QString testMic = fidelity::moduleOf(QStringLiteral("source_name=mic "));
    if (!testMic.isEmpty())
        pactl({"unload-module", testMic});
    pactl({"load-module", "module-remap-source", "master=callsink.monitor", "source_name=mic",
           "source_properties=device.description=Microphone", "channels=1"});
    // WirePlumber takes a while before a default sticks.
    return waitFor(5000, [] {
        const QStringList info = pactl({"info"}).split('\n');
        if (info.contains(QStringLiteral("Default Sink: callsink"))
            && info.contains(QStringLiteral("Default Source: mic")))
            return true;
        pactl({"set-default-sink", "callsink"});
        pactl({"set-default-source", "mic"});
        return false;
    });
}

// The indexes of the stand-in Zoom's streams, oldest first.
QStringList callStreams()
{
    QStringList found;
    QString index;
    for (const QString &line : pactl({"list", "sink-inputs"}).split('\n')) {
        if (line.startsWith(QStringLiteral("Sink Input #")))
            index = line.mid(12).trimmed();
        else if (line.contains(QStringLiteral("application.process.binary = \"zoom\"")) && !index.isEmpty())
            found << index;
    }
    return found;
}

QString callStream()
{
    const QStringList streams = callStreams();
    return streams.isEmpty() ? QString() : streams.front();
}

const QString zoomProperties = QStringLiteral("application.name='ZOOM VoiceEngine' application.process.binary=zoom");

std::unique_ptr<QProcess> startProcess(const QString &program, const QStringList &args,
                                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(program, args);
    p->waitForStarted();
    return p;
}

void stopProcess(std::unique_ptr<QProcess> &p)
{
    if (!p)
        return;
    p->terminate();
    if (!p->waitForFinished(3000))
        p->kill();
    p->waitForFinished(3000);
    p.reset();
}

// What plays and records beside the recorder in one case: the stand-in call's
// streams, the reference recordings, and when the sound server went away and came
// back.
class Take
{
public:
    explicit Take(QString scratch) : m_scratch(std::move(scratch)) {}
    ~Take()
    {
        for (auto &p : m_players)
            stopProcess(p);
        for (auto &r : m_references)
            stopProcess(r.process);
    }

    // Starts the stand-in Zoom (seed: a different signal for each stream) and
    // returns once its stream plays.
    QProcess *play(int seed)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_PROP"), zoomProperties);
        const QStringList before = callStreams();
        m_players.push_back(startProcess(QStringLiteral(SIGNAL_PLAYER), {"3600", QString::number(seed)}, env));
        waitFor(3000, [&] { return newStream(before); });
        return m_players.back().get();
    }
    // The same call from a native PipeWire client.
    QProcess *playNative(int seed, int seconds)
    {
        const QString wav = m_scratch + QStringLiteral("/native-%1.wav").arg(seed);
        QProcess::execute(QStringLiteral(SIGNAL_PLAYER),
                          {"--wav", wav, QString::number(seconds), QString::number(seed)});
        m_players.push_back(startProcess(QStringLiteral("pw-cat"),
                                         {"--playback", "--latency=40ms", "-P",
                                          "{ application.name = \"ZOOM VoiceEngine\" application.process.binary = "
                                          "\"zoom\" media.role = \"Communication\" }",
                                          wav}));
        waitFor(3000, [] { return newStream({}); });
        return m_players.back().get();
    }
    static bool newStream(const QStringList &before)
    {
        const QStringList now = callStreams();
        return std::any_of(now.begin(), now.end(), [&](const QString &s) { return !before.contains(s); });
    }
    void stopPlaying(QProcess *player)
    {
        for (auto &p : m_players) {
            if (p.get() == player)
                stopProcess(p);
        }
    }

    // A plain recording of the microphone beside the recorder's. One that starts with
    // the take is not waited for: Record is pressed as it starts.
    void startReference(bool withTake = false)
    {
        Reference r;
        r.path = m_scratch + QStringLiteral("/reference-%1.f32").arg(m_references.size());
        r.process = std::make_unique<QProcess>();
        r.process->setProcessChannelMode(QProcess::ForwardedChannels);
        r.startedAt = Steady::now();
        r.process->start(QStringLiteral("parecord"), {"--raw", "--format=float32le", "--rate=48000", "--channels=1",
                                                      "--latency-msec=20", "-d", "mic", r.path});
        r.withTake = withTake;
        if (!withTake) {
            r.process->waitForStarted();
            r.startedAt = Steady::now();
        }
        m_references.push_back(std::move(r));
    }

    // Ends what still runs and reads the references.
    struct ReferenceTrack
    {
        std::vector<float> samples;
        Steady::time_point startedAt;
        bool withTake = false;
    };
    std::vector<ReferenceTrack> finish()
    {
        for (auto &p : m_players)
            stopProcess(p);
        std::vector<ReferenceTrack> tracks;
        for (auto &r : m_references) {
            stopProcess(r.process);
            QFile file(r.path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            ReferenceTrack t{std::vector<float>(size_t(bytes.size()) / sizeof(float)), r.startedAt, r.withTake};
            std::memcpy(t.samples.data(), bytes.constData(), t.samples.size() * sizeof(float));
            tracks.push_back(std::move(t));
        }
        return tracks;
    }

    std::optional<Steady::time_point> serverGoneAt, serverBackAt;

private:
    struct Reference
    {
        std::unique_ptr<QProcess> process;
        QString path;
        Steady::time_point startedAt;
        bool withTake = false;
    };
    QString m_scratch;
    std::vector<std::unique_ptr<QProcess>> m_players;
    std::vector<Reference> m_references;
};

// Kills the sound server of the fixtures and starts it again the way they do
// (tests/fixtures/audio/start-server, which lists the new processes for the
// fixtures to end): on PipeWire pipewire-pulse and WirePlumber go before pipewire
// and come back after it, as in a desktop session.
bool restartServer(Take &take)
{
    const QString root = QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR")).absolutePath();
    QFile pidFile(root + QStringLiteral("/audio.pids"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    QList<pid_t> pids;
    for (const QByteArray &line : pidFile.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            pids.prepend(pid_t(line.trimmed().toInt()));
    }
    auto gone = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    };
    take.serverGoneAt = Steady::now();
    for (pid_t pid : pids) {
        ::kill(pid, SIGTERM);
        waitFor(5000, [&] { return gone(pid); });
    }
    // The dead server's socket would pass start-server's check before the new one listens.
    QFile::remove(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pipewire-0"));
    QProcess start;
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.setStandardOutputFile(QProcess::nullDevice());
    start.start(QStringLiteral(START_SERVER), {onPipeWire() ? "pipewire" : "pulseaudio", root});
    if (!start.waitForFinished(30000) || start.exitCode() != 0)
        return false;
    return setUpDevices();
}

struct Figures
{
    QString error;
    double medianMs = 0, worstChangeMs = 0;
    int windows = 0, unlike = 0;
    fidelityanalysis::Hole hole;
    QString holeTrack;
    double lengthErrorMs = 0, takeSeconds = 0, wallSeconds = 0;
    int takes = 0;
    // Across a restart: how long after a plain client heard the call again each track
    // had it back, and how long after the server's return that client heard it.
    std::optional<double> callLostSeconds, micLostSeconds, referenceSilentSeconds;
    // When the plain recording started with the take first heard the microphone (seconds into the take).
    std::optional<double> startHeardSeconds;
};

// When, from `from` on, the track first sounds for 100 ms on end (seconds into the take).
std::optional<double> soundsFrom(const std::vector<bool> &track, double from)
{
    const size_t start = size_t(std::max(0.0, from) * fidelityanalysis::rate / fidelityanalysis::frame);
    size_t run = 0;
    for (size_t f = start; f < track.size(); ++f) {
        run = track[f] ? run + 1 : 0;
        if (run == 20)
            return std::max(from, double((f + 1 - run) * fidelityanalysis::frame) / fidelityanalysis::rate);
    }
    return std::nullopt;
}

// Where the references sound, on the take's timeline. Each second of a reference
// is found in the microphone track by correlation (a track that jumps or drifts
// still lines up second by second); a second that cannot be found (the microphone
// was silent) takes the place of the nearest one found before it, or after it.
std::vector<bool> referenceOnTake(const std::vector<Take::ReferenceTrack> &references, const std::vector<float> &mic,
                                  Steady::time_point startedAt, size_t frames)
{
    using namespace fidelityanalysis;
    constexpr long factor = 4, block = rate / factor; // one second of the decimated tracks
    std::vector<bool> result(frames, false);
    const std::vector<float> micSmall = decimate(mic, factor);
    for (const auto &ref : references) {
        const std::vector<bool> sound = sounding(ref.samples);
        const std::vector<float> refSmall = decimate(ref.samples, factor);
        // Where the reference's first sample lies in the take (decimated samples):
        // guessed from when it started, within 3 s, until a second is found.
        long guess = long(secondsBetween(startedAt, ref.startedAt) * rate / factor), reach = 3 * block;
        std::vector<std::optional<long>> shifts;
        for (long at = 0; at + block <= long(refSmall.size()); at += block) {
            shifts.emplace_back();
            size_t heard = 0;
            for (size_t f = size_t(at * factor) / frame; f < size_t((at + block) * factor) / frame && f < sound.size();
                 ++f)
                heard += sound[f];
            const long lo = std::max(0L, at + guess - reach);
            const long hi = std::min(long(micSmall.size()), at + guess + block + reach);
            if (heard < size_t(block * factor / long(frame)) * 9 / 10 || hi - lo < block)
                continue;
            const auto m = locate(refSmall.data() + at, size_t(block), micSmall.data() + lo, size_t(hi - lo));
            if (m && m->score >= 0.5) {
                shifts.back() = lo + std::lround(m->lag) - at;
                guess = *shifts.back();
                reach = block / 4;
            }
        }
        const auto first = std::find_if(shifts.begin(), shifts.end(), [](const auto &s) { return s.has_value(); });
        long shift = first != shifts.end() ? **first : long(secondsBetween(startedAt, ref.startedAt) * rate / factor);
        if (first == shifts.end())
            std::printf("  (a reference is nowhere in the microphone track; placed by when it started)\n");
        for (size_t f = 0; f < sound.size(); ++f) {
            const size_t b = f * frame / size_t(factor * block);
            if (b < shifts.size() && shifts[b])
                shift = *shifts[b];
            const long at = std::lround(double(long(f * frame) + shift * factor) / double(frame));
            if (sound[f] && at >= 0 && at < long(frames))
                result[size_t(at)] = true;
        }
    }
    return result;
}

Figures analyse(const QList<ChunkFile> &files, const QString &scratch, Take &take, Steady::time_point startedAt,
                Steady::time_point stoppedAt)
{
    using namespace fidelityanalysis;
    Figures out;
    std::vector<int> takes;
    for (const ChunkFile &f : files) {
        if (std::find(takes.begin(), takes.end(), f.take) == takes.end())
            takes.push_back(f.take);
    }
    std::sort(takes.begin(), takes.end());
    out.takes = int(takes.size());
    std::vector<float> mic, call;
    for (int t : takes) {
        const std::vector<float> pcm = fidelity::decodeTake(files, t, scratch + QStringLiteral("/take.aac"));
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
            mic.push_back(pcm[i]);
            call.push_back(pcm[i + 1]);
        }
    }
    if (mic.empty()) {
        out.error = QStringLiteral("the take decodes to nothing");
        return out;
    }

    // Length: the last AAC packet is padded to a whole frame (up to 21 ms more).
    out.takeSeconds = double(mic.size()) / rate;
    out.wallSeconds = secondsBetween(startedAt, stoppedAt);
    const double over = (out.takeSeconds - out.wallSeconds) * 1000;
    out.lengthErrorMs = over < 0 ? over : std::max(0.0, over - 1024.0 / rate * 1000);

    const std::vector<Offset> found = offsets(mic, call, &out.unlike);
    std::vector<double> values;
    for (const Offset &o : found)
        values.push_back(o.seconds);
    out.windows = int(values.size());
    if (qEnvironmentVariableIsSet("FIDELITY_OFFSETS")) {
        for (const Offset &o : found)
            std::printf(" %.2fs:%+.2fms", o.at, o.seconds * 1000);
        std::printf("\n");
    }
    const double middle = median(values);
    out.medianMs = middle * 1000;
    for (double v : values)
        out.worstChangeMs = std::max(out.worstChangeMs, std::fabs(v - middle) * 1000);

    const std::vector<bool> micSound = sounding(mic), callSound = sounding(call);
    std::vector<Take::ReferenceTrack> references = take.finish();
    std::vector<Take::ReferenceTrack> starting;
    for (auto it = references.begin(); it != references.end();) {
        if (it->withTake) {
            starting.push_back(std::move(*it));
            it = references.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<bool> reference = referenceOnTake(references, mic, startedAt, micSound.size());
    // Before a client started with the take hears anything, no capture can: the
    // tracks' silence there is no hole of the recorder's. That allows for a stream's
    // start-up only (tens of milliseconds): a plain parecord of PulseAudio's
    // remapped microphone hears nothing for over a second, which the recorder's
    // capture does not share, and is no measure there.
    if (!starting.empty()) {
        const std::vector<bool> heard = referenceOnTake(starting, mic, startedAt, micSound.size());
        const auto first = std::find(heard.begin(), heard.end(), true);
        if (first != heard.end()) {
            out.startHeardSeconds = double(size_t(first - heard.begin()) * frame) / rate;
            if (*out.startHeardSeconds <= startUpSeconds)
                std::fill(reference.begin(), reference.begin() + (first - heard.begin()), false);
        } else {
            std::printf("  (the plain recording started with the take heard nothing)\n");
        }
    }
    // Across a restart, what the tracks miss until the call is back is counted as
    // call lost, not as a hole. It counts from when the plain client beside the
    // recorder heard the call again: a restarted server may deliver nothing to anyone
    // for a while after the app's new stream appears, and no recorder can have that.
    // A track that never comes back has lost everything from the server's return.
    std::vector<bool> callReference = reference, micReference = reference;
    if (take.serverGoneAt && take.serverBackAt) {
        const double gone = secondsBetween(startedAt, *take.serverGoneAt);
        const double back = secondsBetween(startedAt, *take.serverBackAt);
        const double takeEnd = double(micSound.size() * frame) / rate;
        const std::optional<double> heard = soundsFrom(reference, back);
        if (!heard)
            std::printf(
                "  (the plain recording never heard the call after the restart; lost counts from the server)\n");
        const double from = heard.value_or(back);
        out.referenceSilentSeconds = from - back;
        const double callBack = soundsFrom(callSound, back).value_or(takeEnd);
        const double micBack = soundsFrom(micSound, back).value_or(takeEnd);
        out.callLostSeconds = std::max(0.0, callBack - from);
        out.micLostSeconds = std::max(0.0, micBack - from);
        auto blank = [&](std::vector<bool> &r, double until) {
            for (size_t f = size_t(std::max(0.0, gone) * rate / frame);
                 f < r.size() && f < size_t(until * rate / frame); ++f)
                r[f] = false;
        };
        blank(callReference, callBack);
        blank(micReference, micBack);
    }
    // The last packet's padding is silence that the length already allows for.
    const size_t end = micSound.size() - std::min(micSound.size(), size_t(1024 / frame + 1));
    const Hole micHole = longestHole(micSound, micReference, 0, end),
               callHole = longestHole(callSound, callReference, 0, end);
    out.hole = micHole.seconds >= callHole.seconds ? micHole : callHole;
    out.holeTrack = micHole.seconds >= callHole.seconds ? QStringLiteral("microphone") : QStringLiteral("call");
    return out;
}

struct Case
{
    const char *name;
    bool pipewireOnly;
    // Runs the meeting once the recording started; the call plays already.
    std::function<bool(Take &, QProcess *call)> meeting;
    bool native = false;
};

Figures runCase(const Case &c)
{
    Figures out;
    QTemporaryDir root;
    FakeNetworkMonitor network{NetworkMonitor::Path{false, false}};
    UploadQueue queue{UploadQueue::Options{root.path(), nullptr, &network, nullptr}};
    queue.setUserId(QStringLiteral("user-1"));
    MeetingRecorder recorder(&queue);
    Take take(root.path());

    take.startReference();
    QProcess *call = c.native ? take.playNative(1, 60) : take.play(1);
    if (callStream().isEmpty()) {
        out.error = QStringLiteral("the stand-in call does not play");
        return out;
    }
    waitFor(500);
    // Started just before Record (it does not wait for parecord to run): if anything,
    // the reference is given a head start.
    take.startReference(true);
    const Steady::time_point startedAt = Steady::now();
    if (!fidelity::startRecording(recorder)) {
        out.error = QStringLiteral("the recording did not start");
        return out;
    }
    const QUuid id = recorder.recordingId();
    const bool ran = c.meeting(take, call);
    const Steady::time_point stoppedAt = Steady::now();
    recorder.stop();
    waitFor(300);
    if (!ran) {
        out.error = QStringLiteral("the meeting's events failed");
        return out;
    }
    if (!waitFor(15000, [&] { return queue.recording(id) && queue.recording(id)->finished; })) {
        out.error = QStringLiteral("the recording was not finished");
        return out;
    }
    const auto files = RecordingFolder::chunkFiles(RecordingFolder::path(root.path(), id));
    if (!files || files->isEmpty()) {
        out.error = QStringLiteral("the recording has no files");
        return out;
    }
    return analyse(*files, root.path(), take, startedAt, stoppedAt);
}

// The sink the call's stream plays into.
QString callSink()
{
    const QString stream = callStream();
    QString sinkIndex;
    for (const QString &line : pactl({"list", "short", "sink-inputs"}).split('\n')) {
        if (line.section('\t', 0, 0) == stream)
            sinkIndex = line.section('\t', 1, 1);
    }
    for (const QString &line : pactl({"list", "short", "sinks"}).split('\n')) {
        if (!sinkIndex.isEmpty() && line.section('\t', 0, 0) == sinkIndex)
            return line.section('\t', 1, 1);
    }
    return {};
}

// Moves the call's stream to a sink, by hand or by changing the default; asks
// twice, as a user clicks again when the first click did nothing.
bool moveCall(const QString &sink, bool byDefault)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (byDefault)
            pactl({"set-default-sink", sink});
        else if (const QString stream = callStream(); !stream.isEmpty())
            pactl({"move-sink-input", stream, sink});
        if (waitFor(2500, [&] { return callSink() == sink; }))
            return true;
    }
    std::printf("  (the call's stream %s plays into %s, not %s)\n", qPrintable(callStream()), qPrintable(callSink()),
                qPrintable(sink));
    return false;
}

std::vector<std::unique_ptr<QProcess>> busyLoops()
{
    std::vector<std::unique_ptr<QProcess>> load;
    for (int i = 0, n = fidelity::usableCores(); i < n; ++i)
        load.push_back(startProcess(QStringLiteral("sh"), {"-c", "while :; do :; done"}));
    return load;
}

std::vector<Case> cases()
{
    const int steady = qEnvironmentVariableIntValue("FIDELITY_STEADY_SECONDS") > 0
                           ? qEnvironmentVariableIntValue("FIDELITY_STEADY_SECONDS")
                           : 30;
    return {
        {"steady", false, [=](Take &, QProcess *) { return waitFor(steady * 1000), true; }},
        {"stop-resume", false,
         [](Take &take, QProcess *call) {
             waitFor(5000);
             take.stopPlaying(call); // the app ends its stream...
             waitFor(3000);
             take.play(2); // ...and opens a new one
             return waitFor(6000), true;
         }},
        {"cork-uncork", false,
         [](Take &, QProcess *call) {
             waitFor(5000);
             ::kill(pid_t(call->processId()), SIGUSR1);
             waitFor(3000);
             ::kill(pid_t(call->processId()), SIGUSR2);
             return waitFor(6000), true;
         }},
        {"second-stream", false,
         [](Take &take, QProcess *) {
             waitFor(4000);
             QProcess *notification = take.play(3);
             waitFor(5000);
             take.stopPlaying(notification);
             return waitFor(5000), true;
         }},
        {"move-sink", false,
         [](Take &, QProcess *) {
             waitFor(4000);
             const bool there = moveCall(QStringLiteral("callsink2"), false);
             waitFor(5000);
             const bool back = moveCall(QStringLiteral("callsink"), false);
             return waitFor(5000), there && back;
         }},
        {"default-sink", false,
         [](Take &, QProcess *) {
             waitFor(4000);
             const bool there = moveCall(QStringLiteral("callsink2"), true);
             waitFor(5000);
             const bool back = moveCall(QStringLiteral("callsink"), true);
             return waitFor(5000), there && back;
         }},
        {"native-client", true, [](Take &, QProcess *) { return waitFor(20000), true; }, true},
        {"busy", false,
         [](Take &, QProcess *) {
             auto load = busyLoops();
             waitFor(20000);
             for (auto &p : load)
                 p->kill();
             for (auto &p : load)
                 p->waitForFinished(3000);
             return true;
         }},
        // Last: the devices and the app's connection are new afterwards.
        {"server-restart", false,
         [](Take &take, QProcess *) {
             waitFor(6000);
             if (!restartServer(take))
                 return false;
             // The call app and the plain recording come back on their own.
             take.startReference();
             take.play(4);
             take.serverBackAt = Steady::now();
             return waitFor(12000), true;
         }},
    };
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevanto"));
    const QString server = onPipeWire() ? QStringLiteral("pipewire") : QStringLiteral("pulseaudio");
    if (!setUpDevices()) {
        std::fprintf(stderr, "bench_fidelity: the bench's devices are not set up\n");
        return 1;
    }
    UserDefaults::setValue(QStringLiteral("betaSeparateTracks"), true);
    const QStringList only = qEnvironmentVariable("FIDELITY_CASES").split(',', Qt::SkipEmptyParts);

    double worstChange = 0, worstHole = 0, worstLost = 0, worstLength = 0;
    bool failed = false;
    for (const Case &c : cases()) {
        if ((c.pipewireOnly && !onPipeWire()) || (!only.isEmpty() && !only.contains(QLatin1String(c.name))))
            continue;
        const Figures f = runCase(c);
        if (!f.error.isEmpty()) {
            std::printf("%s %s: FAILED, %s\n", qPrintable(server), c.name, qPrintable(f.error));
            std::fflush(stdout);
            failed = true;
            continue;
        }
        std::printf("%s %s: offset %+.2f ms (worst change %.2f ms over %d windows, %d unlike), worst hole %.0f ms "
                    "(%s at %.2f s), length %+.1f ms vs wall clock (%.3f s decoded, %.3f s wall, %d take%s)",
                    qPrintable(server), c.name, f.medianMs, f.worstChangeMs, f.windows, f.unlike, f.hole.seconds * 1000,
                    qPrintable(f.holeTrack), f.hole.at, f.lengthErrorMs, f.takeSeconds, f.wallSeconds, f.takes,
                    f.takes == 1 ? "" : "s");
        if (f.startHeardSeconds)
            std::printf(", a plain recording started with it first heard at %.0f ms%s", *f.startHeardSeconds * 1000,
                        *f.startHeardSeconds > startUpSeconds ? " (too late to allow for)" : "");
        if (f.callLostSeconds)
            std::printf(", call back %.2f s and microphone %.2f s after a plain client (which heard the call "
                        "%.2f s after the server)",
                        *f.callLostSeconds, *f.micLostSeconds, *f.referenceSilentSeconds);
        std::printf("\n");
        std::fflush(stdout);
        worstChange = std::max(worstChange, f.worstChangeMs);
        worstHole = std::max(worstHole, f.hole.seconds * 1000);
        worstLost = std::max(worstLost, f.callLostSeconds.value_or(0));
        worstLength = std::max(worstLength, std::fabs(f.lengthErrorMs));
    }
    UserDefaults::remove(QStringLiteral("betaSeparateTracks"));
    std::printf("fidelity: %.1f ms worst offset change, %.0f ms worst hole, %.2f s call lost on server restart, "
                "%.1f ms length error vs wall clock\n",
                worstChange, worstHole, worstLost, worstLength);
    return failed ? 1 : 0;
}
