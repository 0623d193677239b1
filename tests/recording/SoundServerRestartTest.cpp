// A recording through a restart of the sound server (run on PulseAudio and on
// PipeWire): the server dies mid-take and comes back as a desktop session brings it
// back, the apps reconnect and play on, and the take keeps one timeline: the outage
// silent in its place, the microphone and the call back as soon as the server
// delivers them.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

#include "FidelityScenario.h"

namespace {

using fidelity::waitFor;

// The fixture's sound server: with-fixtures started it with start-server, which lists
// its processes in the run's folder (the parent of XDG_RUNTIME_DIR).
struct FixtureServer
{
    QString root = QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR")).absolutePath();
    QString kind = qEnvironmentVariable("BREVANTO_SOUND_SERVER", QStringLiteral("pulseaudio"));

    QList<pid_t> pids() const
    {
        QFile file(root + QStringLiteral("/audio.pids"));
        QList<pid_t> list;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (const int pid = line.trimmed().toInt(); pid > 0)
                    list.append(pid);
            }
        }
        return list;
    }
    // Gone or a zombie: the fixture's shell reaps its children only when the test ends.
    static bool running(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        const qsizetype state = text.lastIndexOf(')') + 2;
        return state > 1 && state < text.size() && text[state] != 'Z';
    }
    // A crash: every process of the server at once, with no chance to say goodbye.
    bool kill() const
    {
        const QList<pid_t> list = pids();
        for (pid_t pid : list)
            ::kill(pid, SIGKILL);
        return !list.isEmpty() && waitFor(5000, [&] {
            return std::none_of(list.begin(), list.end(), [](pid_t pid) { return running(pid); });
        });
    }
    // Starts it again as the session would (start-server keeps the desktop's order:
    // pipewire, WirePlumber, pipewire-pulse) and returns once it answers with its devices.
    bool start() const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(START_SERVER), {kind, root});
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
};

// paplay of a tone; the call's carries Zoom's properties (StandInCallApp), the
// microphone's is fed into the microphone's sink and names no call app.
class MicFeed
{
public:
    explicit MicFeed(const QString &wav) : m_wav(wav) { start(); }
    ~MicFeed() { stop(); }
    void start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral("paplay"), {"--latency-msec=40", "-d", "micfeed", m_wav});
        m_process.waitForStarted();
    }
    void stop()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

private:
    QString m_wav;
    QProcess m_process;
};

// A plain parecord beside the recorder: when the server's device first delivers the
// tone to any client. (On PulseAudio a null sink that a new player joins may hold
// everything back for a second or two; that is the server's, not the recorder's.)
class Reference
{
public:
    Reference(const QString &device, const QElapsedTimer &clock) : m_clock(clock)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_process.start(QStringLiteral("parecord"), {"--raw", "--format=float32le", "--channels=1", "--rate=48000",
                                                     "--latency-msec=20", "-d", device});
        m_process.waitForStarted();
    }
    ~Reference()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    // Test-clock seconds when the tone first arrived; negative until then.
    double toneAt() const { return m_toneAt; }

private:
    void read()
    {
        m_pending += m_process.readAllStandardOutput();
        const qsizetype n = m_pending.size() / 4;
        const auto *x = reinterpret_cast<const float *>(m_pending.constData());
        for (qsizetype i = 0; i < n && m_toneAt < 0; ++i) {
            if (std::fabs(x[i]) > 0.1f)
                m_toneAt = double(m_clock.elapsed()) / 1000 - double(n - i) / 48000;
        }
        m_pending.remove(0, n * 4);
    }

    const QElapsedTimer &m_clock;
    QProcess m_process;
    QByteArray m_pending;
    double m_toneAt = -1;
};

// Where a tone sounds in a mono track, in 20 ms windows: its amplitude by Goertzel,
// so two tones of the mix are told apart.
std::vector<bool> sounding(const std::vector<float> &track, double hz, float amplitude)
{
    constexpr std::size_t window = 960;
    std::vector<bool> held;
    for (std::size_t at = 0; at + window <= track.size(); at += window) {
        const std::vector<float> w(track.begin() + long(at), track.begin() + long(at + window));
        const double found = 2 * std::sqrt(audiotest::power(w, hz) / double(window));
        held.push_back(found > 0.3 * amplitude);
    }
    return held;
}

// The longest run of windows without the tone between its first and last window:
// [last window before, first window after] in seconds.
std::pair<double, double> longestHole(const std::vector<bool> &held)
{
    std::pair<double, double> hole{0, 0};
    long last = -1;
    for (long i = 0; i < long(held.size()); ++i) {
        if (!held[size_t(i)])
            continue;
        if (last >= 0 && (i - last) * 0.02 > hole.second - hole.first)
            hole = {(last + 1) * 0.02, i * 0.02};
        last = i;
    }
    return hole;
}

double heldShare(const std::vector<bool> &held, double from, double to)
{
    int n = 0, yes = 0;
    for (long i = long(from / 0.02); i < long(to / 0.02) && i < long(held.size()); ++i, ++n)
        yes += held[size_t(i)];
    return n ? double(yes) / n : 0;
}

}

// A mono take of the stand-in Zoom call: runs the scenario while recording, then
// decodes what the take holds.
struct Take
{
    std::vector<float> track;
    double duration = 0; // the recording's own, seconds
    double length() const { return double(track.size()) / 48000; }
};

// Records the stand-in Zoom call (or, without an app, everything played).
Take record(const std::function<void()> &scenario, std::optional<CallApp> app = CallApp::zoom)
{
    Take take;
    QTemporaryDir root;
    FakeNetworkMonitor network{NetworkMonitor::Path{false, false}};
    UploadQueue queue{UploadQueue::Options{root.path(), nullptr, &network, nullptr}};
    queue.setUserId(QStringLiteral("user-1"));
    MeetingRecorder recorder(&queue);
    auto started = [&]() -> QCoro::Task<bool> {
        try {
            co_await recorder.start(QStringLiteral("en"), app, std::nullopt);
        } catch (...) {
            co_return false;
        }
        co_return true;
    }();
    if (!QCoro::waitFor(started) || recorder.state() != MeetingRecorder::State::recording) {
        ADD_FAILURE() << "the recording did not start";
        return take;
    }
    const QUuid id = recorder.recordingId();
    scenario();
    EXPECT_EQ(recorder.state(), MeetingRecorder::State::recording);
    recorder.stop();
    if (!waitFor(10000, [&] { return queue.recording(id) && queue.recording(id)->finished; })
        || !queue.recording(id)->durationMs) {
        ADD_FAILURE() << "the recording did not finish";
        return take;
    }
    take.duration = double(*queue.recording(id)->durationMs) / 1000;
    if (const auto files = RecordingFolder::chunkFiles(RecordingFolder::path(root.path(), id)))
        take.track = fidelity::decodeTake(*files, 0, root.filePath(QStringLiteral("take.aac")));
    return take;
}

constexpr float amplitude = 0.25f;

// A tone of the given frequency at the test's amplitude, a minute long.
QString toneFile(const QTemporaryDir &dir, double hz)
{
    const QString path = dir.filePath(QStringLiteral("tone-%1.wav").arg(hz));
    StandInCallApp::writeTone(path, hz, 60, amplitude * 32767);
    return path;
}

// The call captured as the call app's own streams, and as everything played.
class SoundServerRestart : public ::testing::TestWithParam<std::optional<CallApp>>
{};

INSTANTIATE_TEST_SUITE_P(Captures, SoundServerRestart,
                         ::testing::Values(std::optional<CallApp>(CallApp::zoom), std::optional<CallApp>()),
                         [](const auto &info) { return info.param ? "callApp" : "everything"; });

TEST_P(SoundServerRestart, TheTakeGoesOnAndTheCallAndMicrophoneComeBackWithinASecond)
{
    ASSERT_TRUE(waitFor(5000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; }));
    FixtureServer server;
    ASSERT_FALSE(server.pids().isEmpty()) << "no server listed in " << server.root.toStdString();

    // One mono mix of two tones: the microphone at 440 Hz, the call at 1 kHz.
    QTemporaryDir dir;
    MicFeed mic(toneFile(dir, 440));
    StandInCallApp call(StandInCallApp::Kind::zoom);
    call.playTone(1000, 60, amplitude * 32767);
    waitFor(300);

    QElapsedTimer clock;
    double serverBack = 0;
    std::unique_ptr<Reference> micReference, callReference;
    const Take take = record(
        [&] {
            waitFor(3000);
            clock.start();
            ASSERT_TRUE(server.kill());
            ASSERT_TRUE(waitFor(5000, [] { return !AudioSystem::shared()->snapshot()->connected; }));
            waitFor(1000); // the time a restart takes
            ASSERT_TRUE(server.start());
            serverBack = double(clock.elapsed()) / 1000;
            // The apps reconnect and play on; a plain client beside the recorder shows
            // when the server first delivers their sound.
            micReference = std::make_unique<Reference>(QStringLiteral("mic"), clock);
            callReference = std::make_unique<Reference>(QStringLiteral("speaker.monitor"), clock);
            mic.stop();
            mic.start();
            call.stopPlaying();
            call.playTone(1000, 60, amplitude * 32767);
            ASSERT_TRUE(waitFor(8000, [&] { return micReference->toneAt() > 0 && callReference->toneAt() > 0; }));
            waitFor(3000);
        },
        GetParam());
    ASSERT_TRUE(micReference && callReference);
    ASSERT_FALSE(take.track.empty());

    // The outage is silence in its place: the take is as long as the recording.
    EXPECT_NEAR(take.length(), take.duration, 0.1);

    // Each tone's longest hole is the outage: it begins at the kill (clock 0) and
    // ends at most a second after the server first delivered the tone to the
    // reference client.
    const auto callHeld = sounding(take.track, 1000, amplitude);
    const auto micHeld = sounding(take.track, 440, amplitude);
    const auto callHole = longestHole(callHeld);
    const auto micHole = longestHole(micHeld);
    const double killedAt = std::min(callHole.first, micHole.first); // in the take
    const double callLate = callHole.second - (killedAt + callReference->toneAt());
    const double micLate = micHole.second - (killedAt + micReference->toneAt());
    std::printf("server answering %.2f s after the kill, the tone delivered to a plain client after %.2f s (call) "
                "and %.2f s (microphone); in the take the call is back %.2f s later, the microphone %.2f s later; "
                "take %.2f s of %.2f s\n",
                serverBack, callReference->toneAt(), micReference->toneAt(), callLate, micLate, take.length(),
                take.duration);
    EXPECT_GT(killedAt, 2.0); // the hole is the outage, not a late start
    EXPECT_LE(callLate, 1.0);
    EXPECT_LE(micLate, 1.0);
    // And both go on to the end.
    EXPECT_GE(heldShare(callHeld, callHole.second, take.length() - 0.5), 0.95);
    EXPECT_GE(heldShare(micHeld, micHole.second, take.length() - 0.5), 0.95);
}
