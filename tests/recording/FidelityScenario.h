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
    Clicker(const QString &sink, double hz, bool asZoom)
    {
        QStringList args{sink, QStringLiteral("3600"), QString::number(hz)};
        QString binary = QStringLiteral(CLICK_PLAYER);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (qEnvironmentVariable("BREVANTO_SOUND_SERVER") == u"pipewire") {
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
    QString error;             // empty when the recording ran
    std::vector<clicks::Offset> offsets;
    int micClicks = 0;
    int callClicks = 0;
    double lengthSeconds = 0;  // decoded, all files of the take, without the priming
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
    pactl({"load-module", "module-null-sink", "sink_name=headset", "rate=48000", "channels=2",
           "sink_properties=\"device.description=Headset device.bus=bluetooth node.group=brevanto.test\""});
    pactl({"set-default-sink", "headset"});
    waitFor(3000, [] { return AudioSystem::shared()->snapshot()->defaultSink == u"headset"; });
    auto restore = qScopeGuard([] {
        pactl({"set-default-sink", "speaker"});
        const QString headset = moduleOf(QStringLiteral("sink_name=headset"));
        if (!headset.isEmpty())
            pactl({"unload-module", headset});
        UserDefaults::remove(QStringLiteral("betaSeparateTracks"));
    });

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
    return out;
}

// The call's tone as recorded with every core busy: the share of 20 ms windows of
// the call track that hold it, and the longest run of windows that do not (ms).
struct ToneOutcome
{
    QString error;
    double keptPercent = 0;
    int longestGapMs = 0;
    double longestGapAt = 0; // seconds into the take
    double firstToneAt = 0;  // when the call's tone first reached the recording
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
    // Busy loops on every core, at the priority of everything else.
    std::vector<std::unique_ptr<QProcess>> load;
    for (int i = 0, n = int(std::thread::hardware_concurrency()); i < n; ++i) {
        load.push_back(std::make_unique<QProcess>());
        load.back()->start(QStringLiteral("sh"), {"-c", "while :; do :; done"});
    }
    waitFor(seconds * 1000);
    for (auto &p : load)
        p->kill();
    for (auto &p : load)
        p->waitForFinished(3000);
    recorder.stop();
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
    // Counted from the first window that holds the tone (a capture of one stream
    // starts delivering some time after it is opened, on PulseAudio up to a second or
    // so) to half a second before the end (the stop).
    const size_t window = 960, skip = 24000;
    size_t first = 0;
    while (first + window <= call.size()
           && audiotest::toneShare(std::vector<float>(call.begin() + long(first), call.begin() + long(first + window)), 1000) <= 0.5)
        first += window;
    out.firstToneAt = double(first) / 48000;
    int windows = 0, kept = 0, run = 0, longest = 0;
    for (size_t at = first; at + window + skip <= call.size(); at += window) {
        const std::vector<float> w(call.begin() + long(at), call.begin() + long(at + window));
        ++windows;
        if (audiotest::toneShare(w, 1000) > 0.5) {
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

}
