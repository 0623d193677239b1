#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/AudioSystem.h"
#include "platform/UserDefaults.h"
#include "recording/AudioMixer.h"
#include "recording/MeetingRecorder.h"
#include "support/FakeNetworkMonitor.h"
#include "uploads/ChunkFile.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"
#include "recording/SystemAudioTap.h"
#include "support/StandInCallApp.h"
#include "AudioTestSupport.h"

namespace {

using audiotest::toneShare;

// Samples a tap's thread adds, read from the test's.
struct Locked
{
    std::mutex mutex;
    std::vector<float> samples;

    std::vector<float> take()
    {
        std::lock_guard lock(mutex);
        return samples;
    }
    std::vector<float> latest(std::size_t frames)
    {
        std::lock_guard lock(mutex);
        return {samples.end() - std::ptrdiff_t(std::min(frames, samples.size())), samples.end()};
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

// Collects what a tap delivers, from the tap's thread.
struct Collected : Locked
{
    void add(const AudioBufferView &b)
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(b.format().channels, 1);
        EXPECT_EQ(b.format().sampleRate, SystemAudioTap::sampleRate);
        samples.insert(samples.end(), b.floatPlane(0), b.floatPlane(0) + b.frames());
    }
};

SystemAudioTap::Started startTap(SystemAudioTap::Target target, Collected &into)
{
    return QCoro::waitFor(SystemAudioTap::start(target, [&into](const AudioBufferView &b) { into.add(b); }));
}

// What a tap delivers, on the time line of the buffers' capture times (as the mixer
// places them): a span the tap lost (a capture time more than 5 ms past the end so
// far) stays silent here instead of closing up; smaller differences are the
// estimate's jitter, and the buffer follows on.
struct Timeline : Locked
{
    std::optional<std::chrono::nanoseconds> origin;
    qint64 longestHole = 0; // frames
    // The furthest a buffer's time lay before the end so far, in frames: the mixer
    // cuts such an overlap out of the call.
    qint64 worstOverlap = 0;

    // Overlaps count from now on (a new stream settles its times in its first seconds).
    void countOverlapsFromNow()
    {
        std::lock_guard lock(mutex);
        worstOverlap = 0;
    }

    void add(const AudioBufferView &b)
    {
        std::lock_guard lock(mutex);
        if (!origin)
            origin = b.captureTime();
        const qint64 end = qint64(samples.size());
        qint64 at = std::llround(double((b.captureTime() - *origin).count()) * SystemAudioTap::sampleRate / 1e9);
        if (end > 0)
            worstOverlap = std::max(worstOverlap, end - at);
        if (at <= end + SystemAudioTap::sampleRate / 200)
            at = end;
        ASSERT_LT(at, end + 10 * SystemAudioTap::sampleRate) << "a buffer timed far ahead";
        longestHole = std::max(longestHole, at - end);
        const float *in = b.floatPlane(0);
        if (b.frames() <= 0)
            return;
        samples.resize(std::max(samples.size(), std::size_t(at + b.frames())), 0.0f);
        std::copy(in, in + b.frames(), samples.begin() + at);
    }
};

// The longest run of 20 ms windows without the tone, between the first and the last that hold it.
int longestToneGap(const std::vector<float> &samples, double hz)
{
    const std::size_t window = SystemAudioTap::sampleRate / 50;
    std::vector<bool> held;
    for (std::size_t at = 0; at + window <= samples.size(); at += window)
        held.push_back(
            toneShare({samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(at + window)}, hz) > 0.5);
    const auto first = std::find(held.begin(), held.end(), true);
    const auto last = std::find(held.rbegin(), held.rend(), true).base();
    int longest = 0, run = 0;
    for (auto it = first; it < last; ++it) {
        run = *it ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

QString pactl(const QStringList &args)
{
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The server's indices of the app's own capture streams of call audio.
QList<int> callAudioCaptures()
{
    QList<int> list;
    const QJsonArray outputs =
        QJsonDocument::fromJson(pactl({"-f", "json", "list", "source-outputs"}).toUtf8()).array();
    for (const QJsonValue &o : outputs) {
        const QJsonObject props = o[QStringLiteral("properties")].toObject();
        if (props.contains(AudioSystem::ownPropertyName())
            && props["media.name"].toString() == QStringLiteral("Call audio"))
            list.append(o[QStringLiteral("index")].toInt());
    }
    return list;
}

const AudioStream *playbackOf(const AudioSnapshot &s, qint64 pid)
{
    for (const AudioStream &stream : s.streams) {
        if (stream.pid == pid && stream.direction == AudioStream::Direction::playback)
            return &stream;
    }
    return nullptr;
}

// Where the marks of a marked tone (StandInCallApp::playMarkedTone) lie, in frames:
// the tone's envelope, demodulated over 200 samples, dips below half its level for
// about 10 ms. 200 samples hold whole periods of the beat of any two tones that are
// multiples of 240 Hz, so another such tone in the same signal does not disturb it.
// Longer dips once the tone has started are holes; a piece cut out or doubled
// moves the marks after it.
struct Marks
{
    std::vector<double> centres;
    int holes = 0;
};

Marks findMarks(const std::vector<float> &x, double hz)
{
    constexpr std::size_t w = 200;
    Marks marks;
    if (x.size() < 2 * w)
        return marks;
    std::vector<double> envelope(x.size() - w + 1);
    double i = 0, q = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double a = 2 * M_PI * hz * double(n) / SystemAudioTap::sampleRate;
        i += x[n] * std::cos(a);
        q += x[n] * std::sin(a);
        if (n >= w) {
            const double b = 2 * M_PI * hz * double(n - w) / SystemAudioTap::sampleRate;
            i -= x[n - w] * std::cos(b);
            q -= x[n - w] * std::sin(b);
        }
        if (n + 1 >= w)
            envelope[n + 1 - w] = std::hypot(i, q);
    }
    // Below half the level a dip starts; it ends only above two thirds, so the
    // flutter of the envelope at its edges does not split it.
    // The tone's level, from its steady part: where another tone starts, the burst
    // of its first samples reaches into every band for a moment.
    std::vector<double> levels = envelope;
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() * 9 / 10), levels.end());
    const double loudest = levels[levels.size() * 9 / 10];
    const double half = loudest / 2, back = loudest * 2 / 3;
    constexpr std::size_t shortest = SystemAudioTap::sampleRate * 4 / 1000,
                          longest = SystemAudioTap::sampleRate * 16 / 1000;
    bool started = false;
    std::size_t run = 0;
    for (std::size_t n = 0; n < envelope.size(); ++n) {
        if (envelope[n] < half || (run > 0 && envelope[n] < back)) {
            ++run;
            continue;
        }
        // Shorter dips are the envelope's flutter at a mark's edges.
        if (started && run >= shortest && run <= longest)
            marks.centres.push_back(double(n) - double(run) / 2 + w / 2.0);
        else if (started && run > longest)
            ++marks.holes;
        started = true;
        run = 0;
    }
    return marks;
}

// Where each mark of tone b falls after the mark of tone a before it, in frames (0..1 s).
std::vector<double> markOffsets(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> offsets;
    for (double at : b) {
        const auto before = std::upper_bound(a.begin(), a.end(), at);
        if (before != a.begin())
            offsets.push_back(std::fmod(at - *std::prev(before), SystemAudioTap::sampleRate));
    }
    return offsets;
}

// Records a device with parecord, as any other client would: mono float at 48 kHz.
class ReferenceRecording
{
public:
    explicit ReferenceRecording(const QString &device)
        : m_path(QDir::temp().filePath(QStringLiteral("reference-%1.raw").arg(QCoreApplication::applicationPid())))
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("parecord", {"--raw", "--format=float32le", "--rate=48000", "--channels=1",
                                     "--latency-msec=100", "-d", device, m_path});
        m_process.waitForStarted();
    }
    ~ReferenceRecording() { QFile::remove(m_path); }
    std::vector<float> stop()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float));
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
        return samples;
    }

private:
    QString m_path;
    QProcess m_process;
};

// The phase of a tone of whole cycles per 10 ms window, window by window; the
// change from one window to the next, in radians. A steady tone keeps its phase;
// a sample dropped or inserted moves it by 2π·hz/48000 at once.
std::vector<double> phaseSteps(const std::vector<float> &x, double hz)
{
    constexpr std::size_t w = SystemAudioTap::sampleRate / 100;
    std::vector<double> steps;
    std::optional<double> previous;
    for (std::size_t at = 0; at + w <= x.size(); at += w) {
        double i = 0, q = 0;
        for (std::size_t n = 0; n < w; ++n) {
            const double a = 2 * M_PI * hz * double(n) / SystemAudioTap::sampleRate;
            i += x[at + n] * std::cos(a);
            q += x[at + n] * std::sin(a);
        }
        const double phase = std::atan2(q, i);
        if (previous)
            steps.push_back(std::remainder(phase - *previous, 2 * M_PI));
        previous = phase;
    }
    return steps;
}

// Slips of a steady tone: from the first 10 ms that hold it (a capture starts
// delivering a moment after it opens) to half a second before the end.
// A sample dropped or doubled moves the phase by 0.13 rad at once, two or three
// by up to 0.4: the slips of a placement that follows the server's jitter. The
// encoder's own noise and its joins between files stay below 0.1, and drift taken
// out by stretching changes the pitch slowly, not the phase at once. Larger jumps
// (the server losing audio on a busy machine) are counted apart, and so is a slip
// within a second of one: PipeWire loses a whole cycle of one capture now and then,
// and the times that follow the loss round it to the server's reports, a sample or
// two off. A slip inside a window splits between two steps: each pair of steps is
// compared with the steps around it.
struct Slips
{
    int slips = 0;
    int jumps = 0;
    int slipsNearJumps = 0;
    std::size_t windows = 0;
};

Slips countSlips(const std::vector<float> &x, double hz)
{
    Slips out;
    constexpr std::size_t w = SystemAudioTap::sampleRate / 100;
    std::size_t first = 0;
    while (first + w <= x.size()
           && toneShare({x.begin() + std::ptrdiff_t(first), x.begin() + std::ptrdiff_t(first + w)}, hz) < 0.9)
        first += w;
    if (first + w + SystemAudioTap::sampleRate / 2 >= x.size())
        return out;
    const std::vector<double> steps =
        phaseSteps({x.begin() + std::ptrdiff_t(first + w), x.end() - SystemAudioTap::sampleRate / 2}, hz);
    out.windows = steps.size();
    std::vector<std::size_t> slips, jumps;
    for (std::size_t k = 6; k + 8 < steps.size(); ++k) {
        std::vector<double> around(steps.begin() + std::ptrdiff_t(k - 6), steps.begin() + std::ptrdiff_t(k - 1));
        around.insert(around.end(), steps.begin() + std::ptrdiff_t(k + 3), steps.begin() + std::ptrdiff_t(k + 8));
        std::nth_element(around.begin(), around.begin() + 5, around.end());
        const double change = std::fabs(steps[k] + steps[k + 1] - 2 * around[5]);
        if (change <= 0.1)
            continue;
        (change < 0.45 ? slips : jumps).push_back(k);
        ++k; // the pair's second step is not counted again
    }
    constexpr std::size_t second = 100; // windows
    out.jumps = int(jumps.size());
    for (std::size_t k : slips) {
        const bool nearJump =
            std::any_of(jumps.begin(), jumps.end(), [&](std::size_t j) { return j + second >= k && k + second >= j; });
        ++(nearJump ? out.slipsNearJumps : out.slips);
    }
    return out;
}

// A recording of everything played (the menu's Record) through the whole recorder;
// the call track of its first take, decoded.
std::vector<float> recordEverything(int seconds)
{
    QTemporaryDir root;
    FakeNetworkMonitor network{NetworkMonitor::Path{false, false}};
    UploadQueue queue{UploadQueue::Options{root.path(), nullptr, &network, nullptr}};
    queue.setUserId(QStringLiteral("user-1"));
    MeetingRecorder recorder(&queue);
    UserDefaults::setValue(QStringLiteral("betaSeparateTracks"), true);
    auto restore = qScopeGuard([] { UserDefaults::remove(QStringLiteral("betaSeparateTracks")); });
    std::exception_ptr failure;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await recorder.start(QStringLiteral("en"), std::nullopt, std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
    }());
    if (failure || recorder.state() != MeetingRecorder::State::recording)
        return {};
    const QUuid id = recorder.recordingId();
    QTest::qWait(seconds * 1000);
    recorder.stop();
    if (!QTest::qWaitFor([&] { return queue.recording(id) && queue.recording(id)->finished; }, 10000))
        return {};
    const auto files = RecordingFolder::chunkFiles(RecordingFolder::path(root.path(), id));
    if (!files)
        return {};
    // The files of the take end to end, decoded as the one stream they are.
    QFile joined(root.filePath(QStringLiteral("take.aac")));
    if (!joined.open(QIODevice::WriteOnly))
        return {};
    for (const ChunkFile &file : *files) {
        QFile part(file.path);
        if (file.take == 0 && part.open(QIODevice::ReadOnly))
            joined.write(part.readAll());
    }
    joined.close();
    const std::vector<float> pcm = audiotest::decode(joined.fileName());
    std::vector<float> call;
    for (std::size_t i = 1; i < pcm.size(); i += 2)
        call.push_back(pcm[i]);
    return call;
}

}

TEST(SystemAudioTap, CapturesOneApplicationsToneAndNotAnothers)
{
    QTRY_VERIFY_WITH_TIMEOUT(AudioSystem::shared()->snapshot()->connected, 5000);
    StandInCallApp zoom(StandInCallApp::Kind::zoom);
    StandInCallApp firefox(StandInCallApp::Kind::firefox);
    firefox.playTone(1000);

    // The tap starts before zoom plays: it picks the stream up when it comes.
    Collected got;
    auto started = startTap(SystemAudioTap::Target::forApp(CallApp::zoom), got);
    ASSERT_TRUE(started.tap) << started.error->description().toStdString();
    EXPECT_TRUE(started.tap->tappedStreams().isEmpty());
    zoom.playTone(440);
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= 48000, 5000);
    EXPECT_EQ(started.tap->tappedStreams().size(), 1);

    const auto samples = got.take();
    const std::vector<float> tail(samples.end() - 24000, samples.end());
    // In 20 ms windows: a phase jump of the server costs one window, not the check.
    EXPECT_GT(audiotest::toneWindowShare(tail, 440), 0.9);
    EXPECT_LT(toneShare(tail, 1000), 0.01);

    // Our own capture streams never show in the lists.
    for (const AudioStream &s : AudioSystem::shared()->snapshot()->streams)
        EXPECT_NE(s.pid, int(QCoreApplication::applicationPid()));

    // A second stream of the same application is followed and mixed in.
    StandInCallApp zoomShare(StandInCallApp::Kind::zoom);
    zoomShare.playTone(660);
    QTRY_COMPARE_WITH_TIMEOUT(started.tap->tappedStreams().size(), 2, 5000);
    // The server starts a capture a moment after the tap lists it: its tone arriving
    // is the event to wait for, not the listing.
    QTRY_VERIFY_WITH_TIMEOUT(toneShare(got.latest(4800), 660) > 0.2, 5000);
    const std::size_t mark = got.size();
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= mark + 48000, 5000);
    const auto mixed = got.take();
    const std::vector<float> mixedTail(mixed.end() - 24000, mixed.end());
    // Two tones of one level share the energy: each holds about half of every window.
    EXPECT_GT(audiotest::toneWindowShare(mixedTail, 440, SystemAudioTap::sampleRate, 0.3), 0.9);
    EXPECT_GT(audiotest::toneWindowShare(mixedTail, 660, SystemAudioTap::sampleRate, 0.3), 0.9);
    EXPECT_LT(toneShare(mixedTail, 1000), 0.01);

    zoom.stopPlaying();
    zoomShare.stopPlaying();
    QTRY_VERIFY_WITH_TIMEOUT(started.tap->tappedStreams().isEmpty(), 5000);
    started.tap->stop();
    started.tap->stop();
}

// A second stream of the call app (a notification, shared screen audio) is put at its
// own time beside the first, as the server itself mixes them into the output: the
// call is neither cut nor moved, and the second stream sits where it sounded. The
// truth is the output's monitor recorded by an ordinary client; on a busy machine the
// server drops cycles of its own, which show there as well.
TEST(SystemAudioTap, ASecondStreamOfTheCallIsPlacedAtItsOwnTime)
{
    QTRY_VERIFY_WITH_TIMEOUT(AudioSystem::shared()->snapshot()->connected, 5000);
    StandInCallApp call(StandInCallApp::Kind::zoom);
    call.playMarkedTone(480);
    Timeline got;
    auto started = QCoro::waitFor(SystemAudioTap::start(SystemAudioTap::Target::forApp(CallApp::zoom),
                                                        [&got](const AudioBufferView &b) { got.add(b); }));
    ASSERT_TRUE(started.tap) << started.error->description().toStdString();
    ReferenceRecording reference(QStringLiteral("speaker.monitor"));
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= 48000, 5000);

    StandInCallApp share(StandInCallApp::Kind::zoom);
    share.playMarkedTone(720);
    QTRY_COMPARE_WITH_TIMEOUT(started.tap->tappedStreams().size(), 2, 5000);
    got.countOverlapsFromNow();
    // Long enough for the second stream to settle and show some marks.
    const std::size_t opened = got.size();
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= opened + 6 * 48000, 10000);
    const std::vector<float> truth = reference.stop();
    const std::vector<float> tapped = got.take();
    started.tap->stop();

    const Marks truthMain = findMarks(truth, 480), truthSecond = findMarks(truth, 720);
    const Marks main = findMarks(tapped, 480), second = findMarks(tapped, 720);
    ASSERT_GE(truthSecond.centres.size(), 3u);
    ASSERT_GE(second.centres.size(), 3u);
    // Nothing is cut out of the call: no buffer comes timed so far before the end of the
    // last that the mixer would cut the difference out (the call's own clock may
    // take up a millisecond or two).
    EXPECT_LE(got.worstOverlap, AudioMixer::jumpFrames)
        << "an overlap of " << got.worstOverlap * 1000 / SystemAudioTap::sampleRate << " ms";

    // What follows is measured against the output: where the server itself dropped
    // cycles of it (a busy machine), its marks and windows are no yardstick.
    if (truthMain.holes > 0 || truthSecond.holes > 0) {
        std::printf(
            "the server lost part of the output itself; the call and the second stream's place were not measured\n");
        return;
    }
    // Both are kept whole: from the second stream's first mark on, each holds as many
    // 10 ms windows as it does on the output. The second stream may be moved to its
    // time a time or two, each move costing a window; a stream that once lay behind
    // what went out used to be left out from there on, every later read of it coming
    // too late to be heard (a third of its windows and more).
    auto kept = [](const std::vector<float> &x, std::size_t from, double hz) {
        return audiotest::toneWindowShare({x.begin() + std::ptrdiff_t(std::min(from, x.size())), x.end()}, hz,
                                          SystemAudioTap::sampleRate, 0.3);
    };
    const auto firstSecond = [](const Marks &m) { return std::size_t(std::max(0.0, m.centres.front() - 24000)); };
    for (const auto &[hz, slack] : {std::pair{480.0, 0.02}, std::pair{720.0, 0.05}}) {
        const double keptShare = kept(tapped, firstSecond(second), hz),
                     truthShare = kept(truth, firstSecond(truthSecond), hz);
        EXPECT_GE(keptShare, truthShare - slack) << hz << " Hz kept in " << keptShare * 100 << " % of its windows";
    }

    // The second stream's marks sit as far from the call's as on the output itself
    // (the median: a mark next to a cycle the server dropped is off by that cycle).
    auto medianOffset = [](const Marks &a, const Marks &b) {
        std::vector<double> offsets = markOffsets(a.centres, b.centres);
        std::nth_element(offsets.begin(), offsets.begin() + std::ptrdiff_t(offsets.size() / 2), offsets.end());
        return offsets.empty() ? std::nan("") : offsets[offsets.size() / 2];
    };
    double error = medianOffset(main, second) - medianOffset(truthMain, truthSecond);
    error -= SystemAudioTap::sampleRate * std::round(error / SystemAudioTap::sampleRate);
    EXPECT_LE(std::fabs(error), 10 * 48) << "the second stream " << error / 48 << " ms off";
}

TEST(SystemAudioTap, EverythingHoldsEveryApplication)
{
    StandInCallApp zoom(StandInCallApp::Kind::zoom);
    StandInCallApp firefox(StandInCallApp::Kind::firefox);
    zoom.playTone(440);
    firefox.playTone(1000);
    Collected got;
    auto started = startTap(SystemAudioTap::Target::everything(), got);
    ASSERT_TRUE(started.tap);
    // Players on a busy machine start when they get to: both tones are waited for.
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= 24000 && toneShare(got.latest(24000), 440) > 0.3
                                 && toneShare(got.latest(24000), 1000) > 0.3,
                             5000);
}

// A recording of everything played (the menu's Record) keeps a steady tone steady
// through the tap and the mixer: the server's timing wobbles from read to read, and
// following it would drop or double a sample here and there, each a click.
TEST(SystemAudioTap, AnAllAudioRecordingKeepsASteadyToneWithoutClicks)
{
    QTRY_VERIFY_WITH_TIMEOUT(AudioSystem::shared()->snapshot()->connected, 5000);
    StandInCallApp player(StandInCallApp::Kind::firefox);
    player.playTone(1000, 30, 16000, 200);
    // An ordinary client records the same output beside the recorder: what the server
    // itself loses on a busy machine shows there too.
    ReferenceRecording reference(QStringLiteral("speaker.monitor"));
    const std::vector<float> call = recordEverything(14);
    const std::vector<float> truth = reference.stop();
    ASSERT_GE(call.size(), std::size_t(8 * SystemAudioTap::sampleRate));
    const Slips recorded = countSlips(call, 1000), referenced = countSlips(truth, 1000);
    // One slip more than the reference is the most a busy PipeWire gives on its own:
    // it now and then drops part of a cycle of one capture and not the other's. The
    // clicks of a placement that follows the server's jitter come every few tenths of
    // a second, dozens in this span.
    EXPECT_LE(recorded.slips, referenced.slips + 1)
        << "in " << recorded.windows << " windows, with " << recorded.jumps << " larger jumps and "
        << recorded.slipsNearJumps << " slips beside them; the reference had " << referenced.jumps
        << " larger jumps in " << referenced.windows;
}

TEST(SystemAudioTap, StopWhileAReadOfTheStreamsIsUnderWay)
{
    // A stop that lands while the tap is still reading the server's streams must
    // leave the answers of that read nowhere to go; a tap is stopped whenever a
    // take ends, and the call app's streams change at just such moments.
    StandInCallApp zoom(StandInCallApp::Kind::zoom);
    zoom.playTone(440);
    for (int i = 0; i < 200; ++i) {
        auto started = SystemAudioTap::make(SystemAudioTap::Target::forApp(CallApp::zoom), {});
        ASSERT_TRUE(started.tap);
        started.tap->refreshProcesses();
        if (i % 4)
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 20)));
        started.tap->stop();
    }
}

TEST(SystemAudioTap, TheCallCaptureFollowsAStreamMovedToAnotherOutputWithoutAHole)
{
    AudioSystem *audio = AudioSystem::shared();
    QTRY_VERIFY_WITH_TIMEOUT(audio->snapshot()->connected, 5000);
    const bool pipewire = audio->snapshot()->serverName.contains(QStringLiteral("PipeWire"));
    StandInCallApp zoom(StandInCallApp::Kind::zoom);
    zoom.playTone(440);
    QTRY_VERIFY_WITH_TIMEOUT(playbackOf(*audio->snapshot(), zoom.playerPid()), 5000);
    const uint32_t zoomStream = playbackOf(*audio->snapshot(), zoom.playerPid())->index;

    Timeline got;
    auto started = QCoro::waitFor(SystemAudioTap::start(SystemAudioTap::Target::forApp(CallApp::zoom),
                                                        [&got](const AudioBufferView &b) { got.add(b); }));
    ASSERT_TRUE(started.tap) << started.error->description().toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= 48000, 5000);
    const QList<int> capturesBefore = callAudioCaptures();
    ASSERT_EQ(capturesBefore.size(), 1);

    // A headset comes: it becomes the default output and the call moves to it.
    const QString module = pactl({"load-module", "module-null-sink", "sink_name=headset",
                                  "sink_properties=device.description=Headset", "rate=48000", "channels=2"});
    ASSERT_FALSE(module.isEmpty());
    auto unload = qScopeGuard([&] {
        pactl({"set-default-sink", "speaker"});
        pactl({"unload-module", module});
        (void)QTest::qWaitFor([&] { return !audio->snapshot()->sinkNamed("headset"); }, 5000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(audio->snapshot()->sinkNamed("headset"), 5000);
    const uint32_t headset = audio->snapshot()->sinkNamed("headset")->index;
    pactl({"set-default-sink", "headset"});
    pactl({"move-sink-input", QString::number(zoomStream), "headset"});
    QTRY_VERIFY_WITH_TIMEOUT(playbackOf(*audio->snapshot(), zoom.playerPid())
                                 && playbackOf(*audio->snapshot(), zoom.playerPid())->device == headset,
                             5000);
    const std::size_t moved = got.size();
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= moved + 48000, 5000);
    EXPECT_EQ(started.tap->tappedStreams(), QList<uint32_t>{zoomStream});

    // The tone goes on with no hole longer than ~20 ms: a server's phase jump or a short
    // hole costs a window or two; closing the capture and opening it again (70-150 ms
    // on PipeWire) costs four and more.
    const auto samples = got.take();
    const int gap = longestToneGap(samples, 440);
    EXPECT_LE(gap, 2) << "a hole of " << got.longestHole * 1000 / SystemAudioTap::sampleRate << " ms";
    EXPECT_GT(audiotest::toneWindowShare({samples.end() - 24000, samples.end()}, 440), 0.9);
    // PipeWire takes the capture along with the stream; PulseAudio ends it and it is opened again.
    if (pipewire)
        EXPECT_EQ(callAudioCaptures(), capturesBefore);
    else
        EXPECT_EQ(callAudioCaptures().size(), 1);
    started.tap->stop();
}

TEST(SystemAudioTap, ANativePipeWireClientWithoutAProcessIsListedAndCaptured)
{
    AudioSystem *audio = AudioSystem::shared();
    QTRY_VERIFY_WITH_TIMEOUT(audio->snapshot()->connected, 5000);
    if (!audio->snapshot()->serverName.contains(QStringLiteral("PipeWire")))
        GTEST_SKIP() << "pw-play needs PipeWire; the server is " << audio->snapshot()->serverName.toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("pw-play")).isEmpty())
        GTEST_SKIP() << "pw-play is not installed (pipewire-bin)";

    // Zoom on PipeWire directly: its stream names a binary and a name, but no process id.
    const QString file = QDir::temp().filePath(QStringLiteral("native-%1.wav").arg(QCoreApplication::applicationPid()));
    StandInCallApp::writeTone(file, 523, 30);
    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start("pw-play", {"--properties",
                             R"({ application.process.binary = zoom application.name = "ZOOM VoiceEngine" })", file});
    ASSERT_TRUE(player.waitForStarted());
    auto stop = qScopeGuard([&] {
        player.kill();
        player.waitForFinished(3000);
        QFile::remove(file);
    });

    auto native = [&]() -> std::optional<AudioProcess> {
        for (const AudioProcess &p : audio->runningProcesses()) {
            if (p.binary == u"zoom" && p.isRunningOutput)
                return p;
        }
        return std::nullopt;
    };
    QTRY_VERIFY_WITH_TIMEOUT(native(), 5000);
    EXPECT_EQ(native()->pid, 0);
    EXPECT_EQ(native()->name, "ZOOM VoiceEngine");
    EXPECT_TRUE(CallApp(CallApp::zoom).matches(*native()));

    Collected got;
    auto started = startTap(SystemAudioTap::Target::forApp(CallApp::zoom), got);
    ASSERT_TRUE(started.tap) << started.error->description().toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= 48000, 5000);
    EXPECT_EQ(started.tap->tappedStreams().size(), 1);
    const auto samples = got.take();
    EXPECT_GT(toneShare({samples.end() - 24000, samples.end()}, 523), 0.9);
    started.tap->stop();
}
