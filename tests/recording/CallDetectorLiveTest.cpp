#include <QTest>
#include <gtest/gtest.h>

#include "platform/AudioSystem.h"
#include "recording/CallDetector.h"
#include "support/ManualClock.h"
#include "support/StandInCallApp.h"

using namespace std::chrono_literals;

// The real audio daemon supplies the streams; the detector's two-second polls are
// driven by a manual clock once the daemon has shown the change.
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
    chrome.takeMicrophone();
    QTRY_VERIFY_WITH_TIMEOUT(daemonShowsInput(int(zoom.recorderPid()), true), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(daemonShowsInput(int(chrome.recorderPid()), true), 5000);

    clock.advance(2s); // the next poll sees both
    EXPECT_EQ(detector.appsUsingMicrophone(), (QSet<CallApp>{CallApp::zoom, CallApp::chrome}));
    EXPECT_TRUE(detector.appsInCall().isEmpty());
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
}
