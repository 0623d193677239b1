/*
 * Exercises microphone listing, microphone choice and capture against a running sound server,
 * whose devices are created and removed by loading and unloading modules through pactl. The device
 * list and the server snapshot are polled with timeouts, because changes on the server arrive
 * asynchronously. Capture is started and stopped through AudioControlQueue, while its callbacks
 * fill locals of the test that are guarded by a mutex or atomic. Modules and the default source
 * are server-wide state, so the tests put them back at their end.
 */
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>

#include "platform/AudioControlQueue.h"
#include "platform/AudioSystem.h"
#include "platform/UserDefaults.h"
#include "recording/DeviceInput.h"
#include "recording/InputDeviceList.h"
#include "support/StandInCallApp.h"

namespace {

// Returns what the command printed, without the trailing newline. For load-module that is the
// module's index, which unload-module takes later; a command that fails to start gives an empty
// string.
QString pactl(const QStringList &args)
{
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList ids(const QList<InputDevice> &list)
{
    QStringList out;
    for (const auto &d : list)
        out.append(d.id);
    return out;
}

}

TEST(InputDeviceList, FollowsModulesAndTheDefaultInput)
{
    AudioSystem *audio = AudioSystem::shared();
    // The list is checked right after it is constructed, without polling, so the server's devices
    // must be known before that.
    QTRY_VERIFY_WITH_TIMEOUT(audio->snapshot()->connected, 5000);
    InputDeviceList list;
    ASSERT_EQ(ids(list.devices()), QStringList{"mic"}); // monitors are hidden
    EXPECT_EQ(list.devices().first().name, "Microphone");
    QSignalSpy changes(&list, &InputDeviceList::devicesChanged);

    const QString module = pactl({"load-module", "module-remap-source", "master=speaker.monitor", "source_name=headset",
                                  "source_properties=device.description=Headset"});
    ASSERT_FALSE(module.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(ids(list.devices()), (QStringList{"mic", "headset"}), 5000);
    EXPECT_EQ(changes.count(), 1);

    // An output-only device changes no microphone.
    const QString sinkModule = pactl({"load-module", "module-null-sink", "sink_name=hdmi"});
    QTRY_VERIFY_WITH_TIMEOUT(audio->snapshot()->sinkNamed("hdmi"), 5000);
    // Delivers a change signal that may still be queued, so that the count below would include it.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.count(), 1);
    pactl({"unload-module", sinkModule});

    // The default input is followed unless the user chose one that exists.
    EXPECT_EQ(selectedMicrophone(), "mic");
    pactl({"set-default-source", "headset"});
    QTRY_COMPARE_WITH_TIMEOUT(list.defaultDeviceID(), QString("headset"), 5000);
    EXPECT_EQ(selectedMicrophone(), "headset");
    UserDefaults::setValue("microphoneUID", "mic");
    EXPECT_EQ(selectedMicrophone(), "mic");
    // A stored choice that matches no present device is passed over, and the default, still
    // headset, is used.
    UserDefaults::setValue("microphoneUID", "unplugged-usb-mic");
    EXPECT_EQ(selectedMicrophone(), "headset");
    UserDefaults::remove("microphoneUID");

    pactl({"unload-module", module});
    QTRY_COMPARE_WITH_TIMEOUT(ids(list.devices()), QStringList{"mic"}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(selectedMicrophone(), QString("mic"), 5000); // the server falls back
    pactl({"set-default-source", "mic"});
}

TEST(DeviceInput, CapturesTheSourceAndReportsItsRemovalOnce)
{
    AudioSystem *audio = AudioSystem::shared();
    QTRY_VERIFY_WITH_TIMEOUT(audio->snapshot()->connected, 5000);
    // A stereo 44.1 kHz source of its own, fed by a player, so it can be removed.
    const QString feed = pactl({"load-module", "module-null-sink", "sink_name=usbfeed", "rate=44100", "channels=2"});
    const QString source = pactl({"load-module", "module-remap-source", "master=usbfeed.monitor", "source_name=usbmic",
                                  "channels=2", "rate=44100"});
    ASSERT_FALSE(source.isEmpty());
    // PipeWire's remap source ignores rate= and runs at the graph's rate: expect
    // whatever the server reports for the source.
    int sourceRate = 0;
    // The columns are separated by tabs: the name is in column 1 and the sample format in column
    // 3. From "s16le 2ch 48000Hz" the last word is taken, "Hz" is cut off, and 48000 remains.
    for (const QString &line : pactl({"list", "short", "sources"}).split('\n')) {
        const QStringList cols = line.split('\t');
        if (cols.size() > 3 && cols[1] == "usbmic")
            sourceRate = cols[3].section(' ', -1).chopped(2).toInt();
    }
    ASSERT_GT(sourceRate, 0);

    std::mutex mutex;
    std::vector<float> left;
    int rate = 0, channels = 0;
    std::atomic<int> changes{0};
    // The callbacks refer to the locals above, so those must outlive the capture.
    auto started = QCoro::waitFor(AudioControlQueue::run([&] {
        return DeviceInput::make(
            "usbmic",
            [&](const AudioBufferView &b) {
                std::lock_guard lock(mutex);
                rate = b.format().sampleRate;
                channels = b.format().channels;
                // Frame f starts at sample f * channels: with two channels, samples 0, 2, 4 and so
                // on are the left ones.
                const float *in = b.floatPlane(0); // interleaved
                for (qsizetype f = 0; f < b.frames(); ++f)
                    left.push_back(in[f * channels]);
            },
            [&] { ++changes; });
    }));
    ASSERT_TRUE(started.input) << started.audioError.value_or(AudioSystemError{}).description().toStdString();
    EXPECT_EQ(started.input->formatDescription(), QString("2ch %1Hz").arg(sourceRate));

    QProcess player;
    StandInCallApp::writeTone(QDir::temp().filePath("usbmic-tone.wav"), 440, 10);
    // Played into usbfeed, the tone comes out of its monitor, which is what usbmic passes on.
    player.start("paplay", {"--latency-msec=40", "-d", "usbfeed", QDir::temp().filePath("usbmic-tone.wav")});
    auto frames = [&] {
        std::lock_guard lock(mutex);
        return left.size();
    };
    // One left sample is stored per frame, so this waits for over a second of audio.
    QTRY_VERIFY_WITH_TIMEOUT(frames() > std::size_t(sourceRate), 5000);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(rate, sourceRate);
        EXPECT_EQ(channels, 2);
        double peak = 0;
        // The last 4410 frames are 0.1 s at 44100 Hz, or about 92 ms at 48000 Hz.
        for (std::size_t i = left.size() - 4410; i < left.size(); ++i)
            peak = std::max(peak, double(std::abs(left[i])));
        EXPECT_GT(peak, 0.3);
    }
    // Our own stream never shows.
    for (const AudioStream &s : audio->snapshot()->streams)
        EXPECT_NE(s.pid, int(QCoreApplication::applicationPid()));
    EXPECT_FALSE(ids(inputDevices()).isEmpty());

    // Only the captured source goes; the sink feeding it stays until the check is done.
    pactl({"unload-module", source});
    QTRY_COMPARE_WITH_TIMEOUT(changes.load(), 1, 5000);
    // Leaves time for a second report of the same removal to show up.
    QTest::qWait(200);
    EXPECT_EQ(changes.load(), 1);
    player.kill();
    player.waitForFinished();
    pactl({"unload-module", feed});
    QFile::remove(QDir::temp().filePath("usbmic-tone.wav"));

    auto input = started.input;
    started.input.reset();
    // The second stop checks that stopping an already stopped input does no harm, here with its
    // source gone too.
    QCoro::waitFor(AudioControlQueue::run([input] {
        input->stop();
        input->stop();
    }));
}

TEST(DeviceInput, UnknownSourceIsNoInput)
{
    auto started = QCoro::waitFor(AudioControlQueue::run([] {
        return DeviceInput::make(
            "no-such-source", [](const AudioBufferView &) {}, [] {});
    }));
    ASSERT_FALSE(started.input);
    EXPECT_EQ(started.recorderError, RecorderError::noInput);
}
