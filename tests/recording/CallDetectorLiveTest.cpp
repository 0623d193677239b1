#include <QTest>
#include <gtest/gtest.h>

#include "platform/AudioSystem.h"
#include "recording/CallDetector.h"
#include "support/ManualClock.h"
#include "support/StandInCallApp.h"

using namespace std::chrono_literals;

// The real audio daemon supplies the streams and tells of their changes; the
// detector's two-second polls while a call app holds the microphone are driven by a
// manual clock.
namespace {

bool daemonShowsInput(int pid, bool present)
{
    for (const AudioProcess &p : AudioSystem::shared()->runningProcesses()) {
        if (p.pid == pid && p.isRunningInput)
            return present;
    }
    return !present;
}

}

TEST(CallDetectorLive, StandInZoomAndChromeComeIntoACallAndLeaveWhenTheyLetGo)
{
    QTRY_VERIFY_WITH_TIMEOUT(AudioSystem::shared()->snapshot()->connected, 5000);
    ManualClock clock;
    CallDetector detector(AudioSystem::shared(), &clock);
    detector.start();
    EXPECT_TRUE(detector.appsUsingMicrophone().isEmpty());

    StandInCallApp zoom(StandInCallApp::Kind::zoom);
    StandInCallApp chrome(StandInCallApp::Kind::chrome);
    zoom.takeMicrophone();
    // Seen as soon as the daemon tells of the new stream, with no poll.
    QTRY_VERIFY_WITH_TIMEOUT(detector.appsUsingMicrophone() == QSet<CallApp>{CallApp::zoom}, 5000);
    EXPECT_TRUE(detector.isPolling());
    EXPECT_TRUE(daemonShowsInput(int(zoom.recorderPid()), true));
    chrome.takeMicrophone();
    // A second one is seen as soon, though the polls run now.
    QTRY_VERIFY_WITH_TIMEOUT(detector.appsUsingMicrophone() == (QSet<CallApp>{CallApp::zoom, CallApp::chrome}), 5000);

    clock.advance(2s);
    EXPECT_TRUE(detector.appsInCall().isEmpty());
    clock.advance(2s); // 4 s after zoom was first seen
    EXPECT_EQ(detector.appsInCall(), QSet<CallApp>{CallApp::zoom});
    clock.advance(4s);
    EXPECT_EQ(detector.appsInCall(), QSet<CallApp>{CallApp::zoom});
    clock.advance(2s); // 10 s for the browser
    EXPECT_EQ(detector.appsInCall(), (QSet<CallApp>{CallApp::zoom, CallApp::chrome}));

    const int zoomPid = int(zoom.recorderPid());
    zoom.releaseMicrophone();
    QTRY_VERIFY_WITH_TIMEOUT(daemonShowsInput(zoomPid, false), 5000);
    clock.advance(2s);
    EXPECT_EQ(detector.appsUsingMicrophone(), QSet<CallApp>{CallApp::chrome});
    EXPECT_EQ(detector.appsInCall(), QSet<CallApp>{CallApp::chrome});

    const int chromePid = int(chrome.recorderPid());
    chrome.releaseMicrophone();
    QTRY_VERIFY_WITH_TIMEOUT(daemonShowsInput(chromePid, false), 5000);
    clock.advance(2s);
    EXPECT_TRUE(detector.appsUsingMicrophone().isEmpty());
    EXPECT_FALSE(detector.isPolling()); // back to waiting for the daemon
}
