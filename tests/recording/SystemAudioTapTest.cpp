#include <QCoro/QCoroTask>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/AudioSystem.h"
#include "recording/SystemAudioTap.h"
#include "support/StandInCallApp.h"
#include "AudioTestSupport.h"

namespace {

using audiotest::toneShare;

// Collects what a tap delivers, from the tap's thread.
struct Collected
{
    std::mutex mutex;
    std::vector<float> samples;

    void add(const AudioBufferView &b)
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(b.format().channels, 1);
        EXPECT_EQ(b.format().sampleRate, SystemAudioTap::sampleRate);
        samples.insert(samples.end(), b.floatPlane(0), b.floatPlane(0) + b.frames());
    }
    std::vector<float> take()
    {
        std::lock_guard lock(mutex);
        return samples;
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

SystemAudioTap::Started startTap(SystemAudioTap::Target target, Collected &into)
{
    return QCoro::waitFor(SystemAudioTap::start(target, [&into](const AudioBufferView &b) { into.add(b); }));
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
    EXPECT_GT(toneShare(tail, 440), 0.9);
    EXPECT_LT(toneShare(tail, 1000), 0.01);

    // Our own capture streams never show in the lists.
    for (const AudioStream &s : AudioSystem::shared()->snapshot()->streams)
        EXPECT_NE(s.pid, int(QCoreApplication::applicationPid()));

    // A second stream of the same application is followed and mixed in.
    StandInCallApp zoomShare(StandInCallApp::Kind::zoom);
    zoomShare.playTone(660);
    QTRY_COMPARE_WITH_TIMEOUT(started.tap->tappedStreams().size(), 2, 5000);
    const std::size_t mark = got.size();
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= mark + 48000, 5000);
    const auto mixed = got.take();
    const std::vector<float> mixedTail(mixed.end() - 24000, mixed.end());
    EXPECT_GT(toneShare(mixedTail, 440), 0.3);
    EXPECT_GT(toneShare(mixedTail, 660), 0.3);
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
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= 48000, 5000);
    const auto samples = got.take();
    const std::vector<float> tail(samples.end() - 24000, samples.end());
    EXPECT_GT(toneShare(tail, 440), 0.3);
    EXPECT_GT(toneShare(tail, 1000), 0.3);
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
