#pragma once

// What sound servers do in a working week, recorded against a truth that comes
// from no server's timing: the microphone of the test run ("mic") is a remap of the
// "micfeed" sink's monitor, and the stand-in call plays into "micfeed". The same
// samples reach both tracks, so any offset between them is the recorder's own
// error, and a steady pilot tone under the clicks shows every hole to 20 ms.
#include <QFileInfo>
#include <algorithm>
#include <csignal>

#include "FidelityScenario.h"

namespace timeline {

enum class Event {
    steady,        // nothing happens
    secondStream,  // the call app opens a second stream for a while
    serverRestart, // the sound server is stopped and started again mid-take
};

struct Outcome
{
    QString error;
    std::vector<clicks::Offset> offsets; // call minus microphone
    int micClicks = 0;
    int callClicks = 0;
    int secondStreamClicks = 0;       // clicks of the second stream found on the call track
    double worstHoleMs = 0;           // longest run in which one track lacks the pilot the other holds
    double callLostSeconds = 0;       // restart: how long the call stayed silent once the signal was back
    double microphoneLostSeconds = 0; // the same for the microphone
    double lengthErrorMs = 0;         // decoded length less the wall time from Record to stop, padding aside
    // Offsets of clicks before this point (seconds into the take) count for the changes.
    double checkedUntil = 1e9;
    std::vector<double> offsetChanges() const
    {
        std::vector<clicks::Offset> checked;
        for (const auto &o : offsets) {
            if (o.at < checkedUntil)
                checked.push_back(o);
        }
        return clicks::deviations(checked);
    }
};

constexpr int pilotHz = 500;
constexpr int callHz = 3000;
constexpr int secondHz = 5000;

inline std::chrono::nanoseconds now()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

inline double seconds(std::chrono::nanoseconds d)
{
    return double(d.count()) / 1e9;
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

// Whether each 20 ms window of a track holds the pilot (at half its level or more).
inline std::vector<bool> pilotWindows(const std::vector<float> &track)
{
    std::vector<bool> held;
    for (double level : pilotLevels(track))
        held.push_back(level >= 0.5);
    return held;
}

// Both tracks carry the same samples, so a hole of the signal itself (a player
// held up on a busy machine, PulseAudio's null sink delivering a new stream's
// first second late) is in both; what the recorder lost is in one track only.
// Runs (seconds) where one track holds the pilot and the other does not, from the
// first window either holds it to the last, longest first.
// A window counts when one track holds the pilot whole (3/4 of its level) and the
// other next to nothing (1/4): a hole of the signal that a window's edge cuts
// differently in the two tracks is no loss.
inline std::vector<double> holesOfOneTrack(const std::vector<double> &micLevels, const std::vector<double> &callLevels)
{
    std::vector<bool> mic, call;
    for (size_t i = 0; i < std::min(micLevels.size(), callLevels.size()); ++i) {
        const bool differ = std::min(micLevels[i], callLevels[i]) < 0.25 && std::max(micLevels[i], callLevels[i]) > 0.75;
        mic.push_back(differ ? micLevels[i] > callLevels[i] : micLevels[i] >= 0.5);
        call.push_back(differ ? callLevels[i] > micLevels[i] : micLevels[i] >= 0.5);
    }
    const size_t n = std::min(mic.size(), call.size());
    size_t first = 0, last = n;
    while (first < n && !mic[first] && !call[first])
        ++first;
    while (last > first && !mic[last - 1] && !call[last - 1])
        --last;
    std::vector<double> found;
    int run = 0;
    for (size_t i = first; i < last; ++i) {
        if (mic[i] != call[i]) {
            ++run;
        } else {
            if (run > 0)
                found.push_back(run * 0.020);
            run = 0;
        }
    }
    if (run > 0)
        found.push_back(run * 0.020);
    std::sort(found.begin(), found.end(), std::greater<>());
    return found;
}

// After the longest span in which neither track holds the pilot (a restart's
// outage): how long each track stays without it once the other has it back.
inline std::pair<double, double> lostAfterOutage(const std::vector<bool> &mic, const std::vector<bool> &call)
{
    const size_t n = std::min(mic.size(), call.size());
    size_t bestEnd = 0, bestLength = 0, length = 0;
    for (size_t i = 0; i < n; ++i) {
        length = !mic[i] && !call[i] ? length + 1 : 0;
        if (length > bestLength) {
            bestLength = length;
            bestEnd = i + 1;
        }
    }
    auto firstFrom = [&](const std::vector<bool> &held) {
        size_t i = bestEnd;
        while (i < n && !held[i])
            ++i;
        return i;
    };
    const size_t back = bestEnd;
    return {double(firstFrom(mic) - back) * 0.020, double(firstFrom(call) - back) * 0.020};
}

// Stops the test run's sound server and starts it again with its devices, as a
// desktop session restarts it (PipeWire: pipewire, WirePlumber, pipewire-pulse).
inline QString restartSoundServer()
{
    const QString root = QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR")).path();
    QFile list(root + QStringLiteral("/audio.pids"));
    if (!list.open(QIODevice::ReadOnly))
        return QStringLiteral("no list of the sound server's processes");
    QList<int> pids;
    for (const QByteArray &line : list.readAll().split('\n')) {
        if (line.toInt() > 0)
            pids.prepend(line.toInt());
    }
    for (int pid : pids)
        ::kill(pid, SIGTERM);
    // Gone, or a zombie: the fixture's shell reaps its children only at its end.
    auto gone = [](int pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        const qsizetype paren = text.lastIndexOf(')');
        return paren > 0 && text.mid(paren + 2, 1) == "Z";
    };
    if (!fidelity::waitFor(5000, [&] { return std::all_of(pids.begin(), pids.end(), gone); }))
        return QStringLiteral("the sound server did not stop");
    QProcess start;
    start.setProcessChannelMode(QProcess::ForwardedChannels);
    start.start(QStringLiteral(AUDIO_FIXTURES "/start-server"),
                {qEnvironmentVariable("BREVANTO_SOUND_SERVER", QStringLiteral("pulseaudio")), root});
    if (!start.waitForFinished(30000) || start.exitCode() != 0)
        return QStringLiteral("the sound server did not start again");
    return {};
}

// The default output of these runs: a Bluetooth headset, so no echo cancellation
// touches the microphone's samples.
inline void useHeadset()
{
    fidelity::pactl({"load-module", "module-null-sink", "sink_name=headset", "rate=48000", "channels=2",
                     "sink_properties=\"device.description=Headset device.bus=bluetooth node.group=brevanto.test\""});
    fidelity::pactl({"set-default-sink", "headset"});
}

inline Outcome run(Event event)
{
    using namespace std::chrono_literals;
    Outcome out;
    QTemporaryDir root;
    FakeNetworkMonitor network{NetworkMonitor::Path{false, false}};
    UploadQueue queue{UploadQueue::Options{root.path(), nullptr, &network, nullptr}};
    queue.setUserId(QStringLiteral("user-1"));
    MeetingRecorder recorder(&queue);
    UserDefaults::setValue(QStringLiteral("betaSeparateTracks"), true);
    useHeadset();
    fidelity::waitFor(3000, [] { return AudioSystem::shared()->snapshot()->defaultSink == u"headset"; });
    auto restore = qScopeGuard([] {
        fidelity::pactl({"set-default-sink", "speaker"});
        const QString headset = fidelity::moduleOf(QStringLiteral("sink_name=headset"));
        if (!headset.isEmpty())
            fidelity::pactl({"unload-module", headset});
        UserDefaults::remove(QStringLiteral("betaSeparateTracks"));
    });

    auto call = std::make_unique<fidelity::Clicker>(QStringLiteral("micfeed"), callHz, true, 0, pilotHz);
    fidelity::waitFor(500);
    const auto pressed = now();
    if (!fidelity::startRecording(recorder)) {
        out.error = QStringLiteral("the recording did not start");
        return out;
    }
    const QUuid id = recorder.recordingId();
    fidelity::waitFor(4000);
    switch (event) {
    case Event::steady:
        fidelity::waitFor(12000);
        break;
    case Event::secondStream: {
        // A notification or a shared screen's sound, clicking between the call's clicks.
        auto second = std::make_unique<fidelity::Clicker>(QStringLiteral("micfeed"), secondHz, true, 350);
        fidelity::waitFor(6000);
        second.reset();
        // On PipeWire the graph's change when a stream closes can leave the
        // microphone's reports a cycle earlier than before, for good: that is
        // another fault than the placement of a second stream, checked until here.
        out.checkedUntil = seconds(now() - pressed) + 0.5;
        fidelity::waitFor(4000);
        break;
    }
    case Event::serverRestart: {
        const auto stopped = now();
        out.error = restartSoundServer();
        if (!out.error.isEmpty())
            return out;
        const auto back = now();
        useHeadset();
        // The call app reconnects as soon as the server answers.
        call = std::make_unique<fidelity::Clicker>(QStringLiteral("micfeed"), callHz, true, 0, pilotHz);
        if (qEnvironmentVariableIsSet("TIMELINE_DEBUG"))
            qInfo("server stopped at %.3f s, back at %.3f s, player at %.3f s", seconds(stopped - pressed),
                  seconds(back - pressed), seconds(now() - pressed));
        fidelity::waitFor(8000);
        break;
    }
    }
    recorder.stop();
    const auto stoppedAt = now();
    call.reset();

    const QString folder = RecordingFolder::path(root.path(), id);
    fidelity::waitFor(10000, [&] { return queue.recording(id) && queue.recording(id)->finished; });
    const auto files = RecordingFolder::chunkFiles(folder);
    if (!queue.recording(id) || !queue.recording(id)->finished || !files) {
        out.error = QStringLiteral("the recording was not finished");
        return out;
    }
    const std::vector<float> pcm = fidelity::decodeTake(*files, 0, root.filePath(QStringLiteral("take.aac")));
    std::vector<float> micTrack, callTrack;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        micTrack.push_back(pcm[i]);
        callTrack.push_back(pcm[i + 1]);
    }
    // The last packet is padded to a whole AAC frame.
    const double over = double(micTrack.size()) / 48000 - seconds(stoppedAt - pressed);
    out.lengthErrorMs = 1000 * (over < 0 ? over : std::max(0.0, over - 1024.0 / 48000));

    const auto micClicks = clicks::find(micTrack);
    const auto callClicks = clicks::find(callTrack);
    out.micClicks = int(micClicks.size());
    out.callClicks = int(callClicks.size());
    out.offsets = clicks::offsets(micClicks, callClicks);
    // The second stream's clicks sit half a period from the call's.
    for (double t : callClicks) {
        const double phase = std::fmod(t - (callClicks.empty() ? 0 : callClicks.front()) + 10 * clicks::periodSeconds,
                                       clicks::periodSeconds);
        if (std::fabs(phase - clicks::periodSeconds / 2) < 0.1)
            ++out.secondStreamClicks;
    }

    if (qEnvironmentVariableIsSet("TIMELINE_DEBUG")) {
        for (const auto *track : {&micTrack, &callTrack}) {
            const std::vector<bool> held = pilotWindows(*track);
            QString runs;
            for (size_t i = 1; i < held.size(); ++i) {
                if (held[i] != held[i - 1])
                    runs += QStringLiteral(" %1%2").arg(held[i] ? '+' : '-').arg(double(i) * 0.02, 0, 'f', 2);
            }
            qInfo("%s pilot changes:%s", track == &micTrack ? "microphone" : "call", qPrintable(runs));
        }
    }
    const std::vector<bool> micHeld = pilotWindows(micTrack), callHeld = pilotWindows(callTrack);
    const std::vector<double> oneTrack = holesOfOneTrack(pilotLevels(micTrack), pilotLevels(callTrack));
    if (event == Event::serverRestart) {
        // The track that comes back second lost the span between the two.
        const auto [micLost, callLost] = lostAfterOutage(micHeld, callHeld);
        out.microphoneLostSeconds = micLost;
        out.callLostSeconds = callLost;
        out.worstHoleMs = 1000 * (oneTrack.size() > 1 ? oneTrack[1] : 0);
    } else {
        out.worstHoleMs = 1000 * (oneTrack.empty() ? 0 : oneTrack.front());
    }
    return out;
}

}
