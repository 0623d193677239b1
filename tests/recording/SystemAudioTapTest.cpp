#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/AudioSystem.h"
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

    void add(const AudioBufferView &b)
    {
        std::lock_guard lock(mutex);
        if (!origin)
            origin = b.captureTime();
        const qint64 end = qint64(samples.size());
        qint64 at = std::llround(double((b.captureTime() - *origin).count()) * SystemAudioTap::sampleRate / 1e9);
        if (at <= end + SystemAudioTap::sampleRate / 200)
            at = end;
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
        held.push_back(toneShare({samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(at + window)}, hz) > 0.5);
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
    const QJsonArray outputs = QJsonDocument::fromJson(pactl({"-f", "json", "list", "source-outputs"}).toUtf8()).array();
    for (const QJsonValue &o : outputs) {
        const QJsonObject props = o[QStringLiteral("properties")].toObject();
        if (props.contains(AudioSystem::ownPropertyName()) && props["media.name"].toString() == QStringLiteral("Call audio"))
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
                                 && playbackOf(*audio->snapshot(), zoom.playerPid())->device == headset, 5000);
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
