#pragma once

// A meeting recorded on the real sound server to see whether the recording is a
// faithful timeline: click trains on the microphone and on a stand-in Zoom, all
// on the steady clock (click_player), the call's stream starting late, stopping
// and starting again, the microphone's device gone for a while. The two tracks
// are decoded and their clicks compared.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTimer>
#include <memory>
#include <thread>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sched.h>

#include "AudioTestSupport.h"
#include "Clicks.h"
#include "platform/AudioSystem.h"
#include "platform/UserDefaults.h"
#include "recording/MeetingRecorder.h"
#include "support/FakeNetworkMonitor.h"
#include "support/StandInCallApp.h"
#include "uploads/ChunkFile.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"

namespace fidelity {

// The cores this process may run on: "every core busy" means these. Under
// `taskset -c 0,1` (a two-core machine) the machine has more, and a busy loop per
// core of the machine would load the two many times over.
inline int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

inline QString pactl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Runs the event loop for the given time, or until the condition holds.
inline bool waitFor(int ms, const std::function<bool()> &condition = {})
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (condition && condition())
            return true;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition && condition();
}

inline QString moduleOf(const QString &needle)
{
    for (const QString &line : pactl({"list", "short", "modules"}).split('\n')) {
        if (line.contains(needle))
            return line.section('\t', 0, 0);
    }
    return {};
}

// A click player process; the call's one carries Zoom's properties. On PipeWire the
// native player, timed by the graph (see PwClickPlayer.cpp): one that goes through
// pipewire-pulse only knows the latency that layer reports, which wanders by up to
// ~10 ms with a 30 ms buffer.
class Clicker
{
public:
    // graphTimed: native on PipeWire, else pulse. pwCat: PipeWire's own player with its
    // default buffer (100 ms, so the graph runs in long cycles), playing the clicks
    // from a file (writeClicks), not timed by any clock.
    enum class Client { graphTimed, pulse, native, pwCat };
    // pilotHz adds a steady tone under the clicks (clicks::pilotAt).
    Clicker(const QString &sink, double hz, bool asZoom, int pilotHz = 0, Client client = Client::graphTimed)
    {
        QStringList args{sink, QStringLiteral("3600"), QString::number(hz)};
        QString binary = QStringLiteral(CLICK_PLAYER);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CLICK_PILOT_HZ"), QString::number(pilotHz));
        const bool pipewire = qEnvironmentVariable("BREVANTO_SOUND_SERVER") == u"pipewire";
        if (client == Client::pwCat) {
            binary = QStringLiteral("pw-cat");
            args = QStringList{"--playback",
                               "--target",
                               sink,
                               "-P",
                               asZoom ? "{ application.name=\"ZOOM VoiceEngine\" application.process.binary=zoom }"
                                      : "{ }",
                               clickFile(hz, pilotHz)};
        } else if (client == Client::native || (pipewire && client == Client::graphTimed)) {
            binary = QStringLiteral(PW_CLICK_PLAYER);
            if (asZoom)
                args << QStringLiteral("ZOOM VoiceEngine") << QStringLiteral("zoom");
        } else if (asZoom) {
            env.insert(QStringLiteral("PULSE_PROP"),
                       QStringLiteral("application.name='ZOOM VoiceEngine' application.process.binary=zoom"));
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(binary, args);
        m_process.waitForStarted();
    }
    // A WAV file of 60 s of clicks over the pilot, made once per run.
    static QString clickFile(double hz, int pilotHz)
    {
        const QString path = QDir::temp().filePath(QStringLiteral("brevanto-clicks-%1-%2-%3.wav")
                                                       .arg(QCoreApplication::applicationPid())
                                                       .arg(hz)
                                                       .arg(pilotHz));
        if (QFile::exists(path))
            return path;
        const int frames = 60 * 48000;
        QByteArray data;
        data.resize(qsizetype(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            const float v = clicks::sampleAt((long long)i * 1'000'000'000 / 48000, hz, pilotHz);
            const qint16 sample = qint16(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767));
            std::memcpy(data.data() + 2 * i, &sample, 2);
        }
        QByteArray header("RIFF");
        auto le32 = [&header](quint32 v) { header.append(reinterpret_cast<const char *>(&v), 4); };
        auto le16 = [&header](quint16 v) { header.append(reinterpret_cast<const char *>(&v), 2); };
        le32(quint32(36 + data.size()));
        header.append("WAVEfmt ");
        le32(16);
        le16(1);
        le16(1);
        le32(48000);
        le32(48000 * 2);
        le16(2);
        le16(16);
        header.append("data");
        le32(quint32(data.size()));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(header + data);
        return path;
    }

    // Corks the player's stream, or uncorks it (a libpulse player only).
    void toggleCork() { ::kill(pid_t(m_process.processId()), SIGUSR1); }

    ~Clicker()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

private:
    QProcess m_process;
};

// Headphones as the default output (what the recorder takes for no echo, so it
// cancels none): false when they did not become the default in time.
inline bool plugInHeadset()
{
    pactl({"load-module", "module-null-sink", "sink_name=headset", "rate=48000", "channels=2",
           "sink_properties=\"device.description=Headset device.bus=bluetooth node.group=brevanto.test\""});
    pactl({"set-default-sink", "headset"});
    return waitFor(10000, [] { return AudioSystem::shared()->snapshot()->defaultSink == u"headset"; });
}

inline void unplugHeadset()
{
    pactl({"set-default-sink", "speaker"});
    const QString headset = moduleOf(QStringLiteral("sink_name=headset"));
    if (!headset.isEmpty())
        pactl({"unload-module", headset});
}

// Starts a recording of a stand-in Zoom call; false when it did not start.
inline bool startRecording(MeetingRecorder &recorder)
{
    std::exception_ptr failure;
    auto started = [&]() -> QCoro::Task<> {
        try {
            co_await recorder.start(QStringLiteral("en"), CallApp::zoom, std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
    }();
    QCoro::waitFor(started);
    return !failure && recorder.state() == MeetingRecorder::State::recording;
}

struct Outcome
{
    QString error; // empty when the recording ran
    std::vector<clicks::Offset> offsets;
    int micClicks = 0;
    int callClicks = 0;
    double lengthSeconds = 0;   // decoded, all files of the take, without the priming
    double durationSeconds = 0; // the recording's own
    // How far the call's clicks sit from the microphone's, against the usual, worst first.
    std::vector<double> offsetChanges() const { return clicks::deviations(offsets); }
};

// The AAC encoder's priming: a take decodes this many frames longer than it holds
// (and its last packet is padded to a whole 1024 frames).
constexpr int primingFrames = 1024;

// The take's files decoded as the one stream they are (ADTS frames end to end), so
// a file's first frame overlaps its predecessor's last as the encoder made it; a
// file decoded alone starts with a glitch that is not in the recording. Stereo,
// interleaved, without the priming.
inline std::vector<float> decodeTake(const QList<ChunkFile> &files, int take, const QString &scratch)
{
    QFile joined(scratch);
    if (!joined.open(QIODevice::WriteOnly))
        return {};
    for (const ChunkFile &file : files) {
        QFile part(file.path);
        if (file.take == take && part.open(QIODevice::ReadOnly))
            joined.write(part.readAll());
    }
    joined.close();
    std::vector<float> pcm = audiotest::decode(scratch);
    pcm.erase(pcm.begin(), pcm.begin() + std::min<long>(long(pcm.size()), 2 * primingFrames));
    return pcm;
}

inline Outcome run()
{
    Outcome out;
    QTemporaryDir root;
    FakeNetworkMonitor network{NetworkMonitor::Path{false, false}};
    UploadQueue queue{UploadQueue::Options{root.path(), nullptr, &network, nullptr}};
    queue.setUserId(QStringLiteral("user-1"));
    MeetingRecorder recorder(&queue);
    UserDefaults::setValue(QStringLiteral("betaSeparateTracks"), true);

    // Headphones: no echo cancellation, so the microphone's clicks pass untouched.
    const bool headset = plugInHeadset();
    auto restore = qScopeGuard([] {
        unplugHeadset();
        UserDefaults::remove(QStringLiteral("betaSeparateTracks"));
    });
    if (!headset) {
        out.error = QStringLiteral("the headset did not become the default output");
        return out;
    }

    auto mic = std::make_unique<Clicker>(QStringLiteral("micfeed"), 2000, false);
    waitFor(300);
    if (!startRecording(recorder)) {
        out.error = QStringLiteral("the recording did not start");
        return out;
    }
    const QUuid id = recorder.recordingId();

    waitFor(3000);
    auto call = std::make_unique<Clicker>(QStringLiteral("headset"), 3000, true); // 3 s late
    waitFor(5000);
    call.reset(); // the app ends its stream...
    waitFor(2000);
    call = std::make_unique<Clicker>(QStringLiteral("headset"), 3000, true); // ...and opens a new one
    waitFor(2000);
    const QString micModule = moduleOf(QStringLiteral("source_name=mic "));
    pactl({"unload-module", micModule}); // the microphone goes for 3 s
    waitFor(3000);
    pactl({"load-module", "module-remap-source", "master=micfeed.monitor", "source_name=mic",
           "source_properties=device.description=Microphone", "channels=1"});
    if (!waitFor(2000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; }))
        pactl({"set-default-source", "mic"});
    waitFor(6000);
    recorder.stop();
    call.reset();
    mic.reset();

    const QString folder = RecordingFolder::path(root.path(), id);
    waitFor(10000, [&] { return queue.recording(id) && queue.recording(id)->finished; });
    if (!queue.recording(id) || !queue.recording(id)->durationMs) {
        out.error = QStringLiteral("the recording was not finished");
        return out;
    }
    out.durationSeconds = double(*queue.recording(id)->durationMs) / 1000;
    std::vector<float> micTrack, callTrack;
    const auto files = RecordingFolder::chunkFiles(folder);
    if (!files) {
        out.error = QStringLiteral("the recording's folder cannot be listed");
        return out;
    }
    const std::vector<float> pcm = decodeTake(*files, 0, root.filePath(QStringLiteral("take.aac")));
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        micTrack.push_back(pcm[i]);
        callTrack.push_back(pcm[i + 1]);
    }
    out.lengthSeconds = double(micTrack.size()) / 48000;
    const auto micClicks = clicks::find(micTrack);
    const auto callClicks = clicks::find(callTrack);
    out.micClicks = int(micClicks.size());
    out.callClicks = int(callClicks.size());
    out.offsets = clicks::offsets(micClicks, callClicks);
    clicks::refine(micTrack, callTrack, out.offsets);
    return out;
}

// A steady tone counted in 20 ms windows: the share that hold it and the longest
// run that does not, from the first window that holds it to half a second before the
// end (the stop).
struct ToneWindows
{
    double keptPercent = 0;
    int longestGapMs = 0;
    double longestGapAt = 0; // seconds into the samples
    double firstToneAt = 0;
};

inline ToneWindows countToneWindows(const std::vector<float> &x, double hz)
{
    ToneWindows out;
    const size_t window = 960, skip = 24000;
    auto holds = [&](size_t at) {
        return audiotest::toneShare(std::vector<float>(x.begin() + long(at), x.begin() + long(at + window)), hz) > 0.5;
    };
    size_t first = 0;
    while (first + window <= x.size() && !holds(first))
        first += window;
    out.firstToneAt = double(first) / 48000;
    int windows = 0, kept = 0, run = 0, longest = 0;
    for (size_t at = first; at + window + skip <= x.size(); at += window) {
        ++windows;
        if (holds(at)) {
            ++kept;
            run = 0;
        } else if (++run > longest) {
            longest = run;
            out.longestGapAt = double(at + window - size_t(run) * window) / 48000;
        }
    }
    out.keptPercent = windows ? 100.0 * kept / windows : 0;
    out.longestGapMs = longest * 20;
    return out;
}

// The call's tone as recorded with every core busy, and as an ordinary client
// recorded the output meanwhile: the stand-in call app is held up by the load as
// well, and where its stream ran dry the output itself lacks the tone.
struct ToneOutcome
{
    QString error;
    ToneWindows call;      // seconds into the take
    ToneWindows reference; // seconds from just after Record
};

inline ToneOutcome runToneUnderLoad(int seconds)
{
    ToneOutcome out;
    QTemporaryDir root;
    FakeNetworkMonitor network{NetworkMonitor::Path{false, false}};
    UploadQueue queue{UploadQueue::Options{root.path(), nullptr, &network, nullptr}};
    queue.setUserId(QStringLiteral("user-1"));
    MeetingRecorder recorder(&queue);
    UserDefaults::setValue(QStringLiteral("betaSeparateTracks"), true);
    auto restore = qScopeGuard([] { UserDefaults::remove(QStringLiteral("betaSeparateTracks")); });

    // The call: a 1 kHz tone from a stand-in Zoom, the same priority as the load.
    const QString tonePath = root.filePath(QStringLiteral("tone.wav"));
    StandInCallApp::writeTone(tonePath, 1000, seconds + 5);
    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start(QStringLiteral("paplay"), {"--property=application.name=ZOOM VoiceEngine",
                                            "--property=application.process.binary=zoom", "-d", "speaker", tonePath});
    player.waitForStarted();
    waitFor(500);

    if (!startRecording(recorder)) {
        out.error = QStringLiteral("the recording did not start");
        return out;
    }
    const QUuid id = recorder.recordingId();
    const QString referencePath = root.filePath(QStringLiteral("reference.raw"));
    QProcess reference;
    reference.start(QStringLiteral("parecord"), {"--raw", "--format=float32le", "--rate=48000", "--channels=1",
                                                 "--latency-msec=100", "-d", "speaker.monitor", referencePath});
    reference.waitForStarted();
    // Busy loops on every core, at the priority of everything else.
    std::vector<std::unique_ptr<QProcess>> load;
    for (int i = 0, n = usableCores(); i < n; ++i) {
        load.push_back(std::make_unique<QProcess>());
        load.back()->start(QStringLiteral("sh"), {"-c", "while :; do :; done"});
    }
    waitFor(seconds * 1000);
    for (auto &p : load)
        p->kill();
    for (auto &p : load)
        p->waitForFinished(3000);
    recorder.stop();
    reference.terminate();
    reference.waitForFinished(3000);
    player.kill();
    player.waitForFinished(3000);

    waitFor(10000, [&] { return queue.recording(id) && queue.recording(id)->finished; });
    const auto files = RecordingFolder::chunkFiles(RecordingFolder::path(root.path(), id));
    if (!files) {
        out.error = QStringLiteral("the recording's folder cannot be listed");
        return out;
    }
    std::vector<float> call;
    const std::vector<float> pcm = decodeTake(*files, 0, root.filePath(QStringLiteral("take.aac")));
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        call.push_back(pcm[i + 1]);
    // A capture of one stream starts delivering some time after it is opened (on
    // PulseAudio up to a second or so): the windows count from the first that holds the tone.
    out.call = countToneWindows(call, 1000);
    QFile referenceFile(referencePath);
    if (!referenceFile.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("the reference recording is missing");
        return out;
    }
    const QByteArray bytes = referenceFile.readAll();
    std::vector<float> truth(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(truth.data(), bytes.constData(), truth.size() * sizeof(float));
    out.reference = countToneWindows(truth, 1000);
    return out;
}

// ---------------------------------------------------------------------------
// The yardstick whose truth comes from no server's timing: the microphone of the
// test run ("mic") is a remap of the "micfeed" sink's monitor, and the stand-in call
// plays into "micfeed". The very same samples reach both tracks, so any offset
// between them is the recorder's own error, and the pilot tone under the clicks
// shows every hole and every splice that one track has and the other has not.

enum class Event {
    steady,              // nothing happens
    callStopsAndResumes, // the call app closes its stream and opens a new one
    corkUncork,          // the call app pauses its stream and plays on
    nativeClient,        // the call app is a native PipeWire client
    moveSink,            // the call's stream moves to a second output and back
};

struct TimelineOutcome
{
    QString error;
    std::vector<clicks::Offset> offsets; // call minus microphone
    int micClicks = 0;
    int callClicks = 0;
    double worstHoleMs = 0;   // longest run of 20 ms windows where one track lacks the pilot the other holds
    double worstHoleAt = 0;   // where it starts, seconds into the take
    int splices = 0;          // jumps of the pilot in one track that the other does not have
    double lengthErrorMs = 0; // decoded length less the wall time from Record to the stop, padding aside
    // The longest stretch where the microphone sounds and the call track is silent
    // (longestCallHole()), in milliseconds, and where it begins (seconds into the take).
    struct CallHole
    {
        double ms = 0;
        double at = 0;
    };
    CallHole callHoleAtStart;                // just after Record
    std::vector<CallHole> callHolesAtEvents; // around each of eventsAt
    // Seconds into the take where the call's stream started, stopped, corked or
    // uncorked. On PipeWire the microphone of these runs, a remap of the very sink the
    // call plays into, is relinked then and loses or gains some tens of
    // milliseconds without a hole (a real microphone is not): its times follow once
    // the server's reports have said so for CaptureClock::jumpConfirmation.
    std::vector<double> eventsAt;
    // How long after an event (the player's stream connecting a few tenths of a
    // second after it was asked to) that is.
    static constexpr double settlingSeconds = 1.2;
    bool settling(double at) const
    {
        return std::any_of(eventsAt.begin(), eventsAt.end(),
                           [&](double e) { return at >= e && at < e + settlingSeconds; });
    }
    // How far the clicks sit from the usual offset, largest first, except those
    // while the microphone settles after an event.
    std::vector<double> offsetChanges() const
    {
        std::vector<clicks::Offset> checked;
        for (const auto &o : offsets) {
            if (!settling(o.at))
                checked.push_back(o);
        }
        return clicks::deviations(checked);
    }
};

constexpr int pilotHz = 500;

inline std::chrono::nanoseconds steadyClockNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

// The pilot's level in each 20 ms window of a track, as a share of its full level.
inline std::vector<double> pilotLevels(const std::vector<float> &track)
{
    constexpr size_t window = 960;
    std::vector<double> levels;
    for (size_t at = 0; at + window <= track.size(); at += window) {
        const std::vector<float> w(track.begin() + long(at), track.begin() + long(at + window));
        levels.push_back(2 * std::sqrt(audiotest::power(w, pilotHz) / double(window)) / clicks::pilotAmplitude);
    }
    return levels;
}

// Runs of windows where one track holds the pilot whole and the other next to
// nothing, as (length, start) in seconds, longest first: a hole of the signal itself
// is in both. Counted from the first window both hold to the last (each capture
// starts in its own time).
inline std::vector<std::pair<double, double>> holesOfOneTrack(const std::vector<double> &mic,
                                                              const std::vector<double> &call,
                                                              const std::function<bool(double)> &skip = {})
{
    std::vector<std::pair<double, double>> found;
    const size_t n = std::min(mic.size(), call.size());
    size_t first = 0, last = n;
    while (first < n && std::min(mic[first], call[first]) <= 0.75)
        ++first;
    while (last > first && std::min(mic[last - 1], call[last - 1]) <= 0.75)
        --last;
    int run = 0;
    auto close = [&](size_t end) {
        if (run > 0)
            found.emplace_back(run * 0.020, double(end - size_t(run)) * 0.020);
        run = 0;
    };
    for (size_t i = first; i < last; ++i) {
        if (std::min(mic[i], call[i]) < 0.25 && std::max(mic[i], call[i]) > 0.75 && !(skip && skip(double(i) * 0.020)))
            ++run;
        else
            close(i);
    }
    close(last);
    std::sort(found.begin(), found.end(), std::greater<>());
    return found;
}

// Sample steps of a track that its pilot cannot make (away from the clicks), where
// the other track has none within 2 ms: samples the recorder cut, moved or lost.
inline int splicesOfOneTrack(const std::vector<float> &a, const std::vector<float> &b,
                             const std::vector<double> &clicksAt)
{
    const float limit = 0.3f * clicks::pilotAmplitude;
    auto steps = [&](const std::vector<float> &track) {
        std::vector<long> at;
        size_t nextClick = 0;
        for (size_t i = 1; i < track.size(); ++i) {
            const double t = double(i) / 48000;
            while (nextClick < clicksAt.size() && clicksAt[nextClick] < t - 0.010)
                ++nextClick;
            if (nextClick < clicksAt.size() && std::fabs(clicksAt[nextClick] - t) < 0.010)
                continue;
            if (std::fabs(track[i] - track[i - 1]) > limit)
                at.push_back(long(i));
        }
        return at;
    };
    const std::vector<long> sa = steps(a), sb = steps(b);
    auto alone = [](const std::vector<long> &x, const std::vector<long> &y) {
        int count = 0;
        long last = -1000000;
        for (long i : x) {
            const auto near = std::lower_bound(y.begin(), y.end(), i - 96);
            if ((near == y.end() || *near > i + 96) && i - last > 96)
                ++count;
            last = i;
        }
        return count;
    };
    return alone(sa, sb) + alone(sb, sa);
}

// The longest run of 5 ms frames where the microphone track sounds and the call
// track is silent, as {seconds, where it begins}, between `from` and `to` (seconds).
// The microphone of these runs hears the very sink the call plays into, so it
// sounds exactly where the call does: such a run is call audio the recorder lost.
inline std::pair<double, double> longestCallHole(const std::vector<float> &mic, const std::vector<float> &call,
                                                 double from, double to)
{
    constexpr size_t frame = 240;
    const double pilotRms = clicks::pilotAmplitude / std::sqrt(2.0);
    auto rms = [](const std::vector<float> &track, size_t at) {
        double sum = 0;
        for (size_t i = at; i < at + frame; ++i)
            sum += double(track[i]) * track[i];
        return std::sqrt(sum / frame);
    };
    const size_t end = std::min({mic.size(), call.size(), size_t(std::max(0.0, to) * 48000)});
    std::pair<double, double> worst{0, 0};
    size_t run = 0;
    for (size_t at = size_t(std::max(0.0, from) * 48000); at + frame <= end; at += frame) {
        if (rms(mic, at) > 0.5 * pilotRms && rms(call, at) < 0.1 * pilotRms) {
            ++run;
            if (double(run * frame) / 48000 > worst.first)
                worst = {double(run * frame) / 48000, double(at + frame - run * frame) / 48000};
        } else {
            run = 0;
        }
    }
    return worst;
}

// The stand-in Zoom's playback stream (its sink-input index), or empty.
inline QString zoomStream()
{
    QString index;
    for (const QString &line : pactl({"list", "sink-inputs"}).split('\n')) {
        if (line.startsWith(QStringLiteral("Sink Input #")))
            index = line.mid(12).trimmed();
        else if (line.contains(QStringLiteral("application.process.binary = \"zoom\"")))
            return index;
    }
    return {};
}

inline TimelineOutcome runTimeline(Event event)
{
    TimelineOutcome out;
    const bool pipewire = qEnvironmentVariable("BREVANTO_SOUND_SERVER") == u"pipewire";
    QTemporaryDir root;
    FakeNetworkMonitor network{NetworkMonitor::Path{false, false}};
    UploadQueue queue{UploadQueue::Options{root.path(), nullptr, &network, nullptr}};
    queue.setUserId(QStringLiteral("user-1"));
    MeetingRecorder recorder(&queue);
    UserDefaults::setValue(QStringLiteral("betaSeparateTracks"), true);
    // Headphones: no echo cancellation, so the microphone's samples pass untouched.
    const bool headset = plugInHeadset();
    auto restore = qScopeGuard([] {
        unplugHeadset();
        const QString second = moduleOf(QStringLiteral("sink_name=micfeed2"));
        if (!second.isEmpty())
            pactl({"unload-module", second});
        UserDefaults::remove(QStringLiteral("betaSeparateTracks"));
    });
    // Recorded through the speakers the microphone would be echo-cancelled, and the
    // canceller's own delay would pass for the recorder's error.
    if (!headset) {
        out.error = QStringLiteral("the headset did not become the default output");
        return out;
    }

    const Clicker::Client client = event == Event::nativeClient ? Clicker::Client::pwCat : Clicker::Client::pulse;
    auto call = std::make_unique<Clicker>(QStringLiteral("micfeed"), 3000, true, pilotHz, client);
    waitFor(500);
    const auto pressed = steadyClockNow();
    if (!startRecording(recorder)) {
        out.error = QStringLiteral("the recording did not start");
        return out;
    }
    const QUuid id = recorder.recordingId();
    waitFor(4000);
    auto event_ = [&] { out.eventsAt.push_back(double((steadyClockNow() - pressed).count()) / 1e9); };
    switch (event) {
    case Event::callStopsAndResumes:
        event_();
        call.reset();
        waitFor(2000);
        event_();
        call = std::make_unique<Clicker>(QStringLiteral("micfeed"), 3000, true, pilotHz, client);
        waitFor(6000);
        break;
    case Event::corkUncork:
        event_();
        call->toggleCork();
        waitFor(1500);
        event_();
        call->toggleCork();
        waitFor(6500);
        break;
    case Event::moveSink: {
        // A second output that plays into the first: the microphone hears the call
        // wherever it plays.
        pactl({"load-module", "module-remap-sink", "sink_name=micfeed2", "master=micfeed",
               "sink_properties=device.description=Headphones"});
        const QString stream = zoomStream();
        if (stream.isEmpty()) {
            out.error = QStringLiteral("the call's stream is not there");
            return out;
        }
        event_();
        pactl({"move-sink-input", stream, "micfeed2"});
        waitFor(4000);
        event_();
        pactl({"move-sink-input", stream, "micfeed"});
        waitFor(9000);
        break;
    }
    default:
        waitFor(8000);
        break;
    }
    const auto stopping = steadyClockNow();
    recorder.stop();
    const auto stoppedAt = steadyClockNow();
    waitFor(10000, [&] { return queue.recording(id) && queue.recording(id)->finished; });
    call.reset();

    const auto files = RecordingFolder::chunkFiles(RecordingFolder::path(root.path(), id));
    if (!queue.recording(id) || !queue.recording(id)->finished || !files) {
        out.error = QStringLiteral("the recording was not finished");
        return out;
    }
    const std::vector<float> pcm = decodeTake(*files, 0, root.filePath(QStringLiteral("take.aac")));
    std::vector<float> micTrack, callTrack;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        micTrack.push_back(pcm[i]);
        callTrack.push_back(pcm[i + 1]);
    }
    // The take runs from Record to the stop (both moments known to a fraction of a
    // millisecond here: the calls around them); the last packet is padded to a whole
    // AAC frame.
    const double wall = double((stopping - pressed).count()) / 1e9;
    const double wallLate = double((stoppedAt - pressed).count()) / 1e9;
    const double length = double(micTrack.size()) / 48000;
    const double over = length - wallLate;
    const double under = length - wall;
    out.lengthErrorMs = 1000 * (under < 0 ? under : over > 1024.0 / 48000 ? over - 1024.0 / 48000 : 0.0);

    const auto micClicks = clicks::find(micTrack, 48000, 0.5f);
    const auto callClicks = clicks::find(callTrack, 48000, 0.5f);
    out.micClicks = int(micClicks.size());
    out.callClicks = int(callClicks.size());
    out.offsets = clicks::offsets(micClicks, callClicks);
    clicks::refine(micTrack, callTrack, out.offsets);
    std::vector<double> allClicks = micClicks;
    allClicks.insert(allClicks.end(), callClicks.begin(), callClicks.end());
    std::sort(allClicks.begin(), allClicks.end());
    const auto holes =
        holesOfOneTrack(pilotLevels(micTrack), pilotLevels(callTrack), [&out](double at) { return out.settling(at); });
    out.worstHoleMs = 1000 * (holes.empty() ? 0 : holes.front().first);
    out.worstHoleAt = holes.empty() ? 0 : holes.front().second;
    out.splices = splicesOfOneTrack(micTrack, callTrack, allClicks);
    auto callHole = [&](double from, double to) {
        const auto [seconds, at] = longestCallHole(micTrack, callTrack, from, to);
        return TimelineOutcome::CallHole{1000 * seconds, at};
    };
    out.callHoleAtStart = callHole(0, 1);
    // Events alternate: the stream ends or pauses (its last moments are at stake),
    // then it comes back (its first ones, a few tenths of a second after it was asked).
    for (size_t i = 0; i < out.eventsAt.size(); ++i) {
        const double at = out.eventsAt[i];
        out.callHolesAtEvents.push_back(i % 2 == 0 ? callHole(at - 0.3, at + 0.6)
                                                   : callHole(at, at + TimelineOutcome::settlingSeconds));
    }
    if (qEnvironmentVariableIsSet("FIDELITY_DEBUG")) {
        QFile dump(QStringLiteral("/tmp/fidelity-%1-%2.raw").arg(int(event)).arg(pipewire ? "pw" : "pa"));
        if (dump.open(QIODevice::WriteOnly))
            dump.write(reinterpret_cast<const char *>(pcm.data()), qint64(pcm.size() * sizeof(float)));
    }
    return out;
}

}
