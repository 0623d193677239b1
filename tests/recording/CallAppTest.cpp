/*
 * Checks how a process is recognised as a call application and how a detector turns microphone
 * streams into "using the microphone" and, after a delay, "in a call". The matching tests feed
 * hand-made processes straight to the matching rules and the stored switches. The detector tests
 * put snapshots into a fake audio system and move a manual clock, so no real time passes and no
 * audio server is needed. Order matters there: a new snapshot acts at once when an app appears,
 * while an app's leaving shows only at the next poll, so a clock step must follow it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/UserDefaults.h"
#include "recording/CallApp.h"
#include "recording/CallDetector.h"
#include "support/FakeAudioSystem.h"
#include "support/ManualClock.h"

using namespace std::chrono_literals;

namespace {

// One row of the matching table. An empty expected value means that no application may claim the
// process, and the text in what labels a failing row.
struct MatchCase
{
    const char *what;
    AudioProcess process;
    std::optional<CallApp::Value> expected;
};

// Builds a process that is recording. Unnamed trailing fields stay empty, so a row can rest on a
// single clue; the pid is the same for all rows because matching is tested on the texts.
AudioProcess proc(QString bundleID, QString path, QString binary = {}, QString name = {})
{
    AudioProcess p;
    p.pid = 100;
    p.bundleID = bundleID;
    p.path = path;
    p.binary = binary;
    p.name = name;
    p.isRunningInput = true;
    return p;
}

}

// Rows that expect a match fill just one field, so a failure points at the rule for that field.
// The rows expecting nothing are near misses, such as "us.zoomer" against the Zoom bundle prefix.
TEST(CallApp, MatchesProcessesByWhatTheSoundServerAndProcTell)
{
    const MatchCase cases[] = {
        {"zoom by its audio engine's name", proc("", "", "", "ZOOM VoiceEngine"), CallApp::zoom},
        {"zoom by binary", proc("", "", "zoom"), CallApp::zoom},
        {"zoom flatpak", proc("us.zoom.Zoom", ""), CallApp::zoom},
        {"zoom prefix keeps its dot", proc("us.zoomer", ""), std::nullopt},
        {"zoom by install path", proc("", "/opt/zoom/bin/zoomhelper"), CallApp::zoom},
        {"teams for linux", proc("", "", "teams-for-linux"), CallApp::teams},
        {"teams new client", proc("", "", "ms-teams"), CallApp::teams},
        {"teams by bundle prefix", proc("com.microsoft.teams2", ""), CallApp::teams},
        {"webex host", proc("", "", "CiscoCollabHost"), CallApp::webex},
        {"webex by path", proc("", "/opt/Webex/bin/webex"), CallApp::webex},
        {"chrome by binary", proc("", "", "chrome"), CallApp::chrome},
        {"chromium by binary", proc("", "", "chromium"), CallApp::chrome},
        {"chrome flatpak", proc("com.google.Chrome", ""), CallApp::chrome},
        {"chromium flatpak", proc("org.chromium.Chromium", ""), CallApp::chrome},
        {"chrome by executable name", proc("", "/opt/google/chrome/chrome"), CallApp::chrome},
        {"firefox", proc("", "", "firefox"), CallApp::firefox},
        {"firefox esr", proc("", "/usr/lib/firefox-esr/firefox-esr"), CallApp::firefox},
        {"firefox flatpak", proc("org.mozilla.firefox", ""), CallApp::firefox},
        {"case counts", proc("", "", "Zoom"), std::nullopt},
        {"a binary name inside a path is not the binary", proc("", "/home/u/zoom-notes/editor"), std::nullopt},
        {"a recorder", proc("", "/usr/bin/pacat", "parecord"), std::nullopt},
        {"nothing known", proc("", ""), std::nullopt},
    };
    for (const auto &c : cases) {
        std::optional<CallApp::Value> found;
        // Tries all applications instead of stopping at the first hit, so two rules that overlap
        // on one process are reported rather than hidden by their order.
        for (CallApp::Value v : CallApp::allCases()) {
            if (CallApp(v).matches(c.process)) {
                EXPECT_FALSE(found) << c.what << ": matched twice";
                found = v;
            }
        }
        EXPECT_EQ(found, c.expected) << c.what;
    }
    // Safari has no Linux build; nothing names it.
    EXPECT_FALSE(
        CallApp(CallApp::safari).matches(proc("com.apple.Safari", "/Applications/Safari.app/x", "safari", "Safari")));
}

TEST(CallApp, RawValuesAndDetectionSwitches)
{
    EXPECT_EQ(CallApp::fromRawValue(u"webex"), CallApp(CallApp::webex));
    EXPECT_FALSE(CallApp::fromRawValue(u"Webex"));
    EXPECT_FALSE(CallApp::fromRawValue(u""));

    // These two checks rely on no value being stored yet: Teams is on by default and Chrome is
    // off. The stored values below then flip both.
    EXPECT_TRUE(CallApp(CallApp::teams).isEnabled());
    EXPECT_FALSE(CallApp(CallApp::chrome).isEnabled());
    UserDefaults::setValue("detect.teams", false);
    UserDefaults::setValue("detect.chrome", true);
    UserDefaults::setValue("detect.zoom", "sometimes"); // not a boolean: the default stands
    EXPECT_FALSE(CallApp(CallApp::teams).isEnabled());
    EXPECT_TRUE(CallApp(CallApp::chrome).isEnabled());
    EXPECT_TRUE(CallApp(CallApp::zoom).isEnabled());
    // The settings are reached through static calls and outlive this test's objects, so the keys
    // are removed to give later tests in the process the defaults again.
    UserDefaults::remove("detect.teams");
    UserDefaults::remove("detect.chrome");
    UserDefaults::remove("detect.zoom");
}

// The detector holds pointers to the audio system and the clock, so it is declared last: members
// are built in order and destroyed in reverse, which keeps both alive for as long as it exists.
class CallDetectorTimeline : public ::testing::Test
{
protected:
    // One record stream on "mic" per (pid, binary); pid 0 entries are skipped.
    void microphoneUsers(std::initializer_list<std::pair<int, const char *>> users)
    {
        // Starts from an empty snapshot, so a call replaces the earlier users rather than adding
        // to them; an empty list means that everybody let go.
        AudioSnapshot s;
        AudioDevice mic;
        mic.index = 1;
        mic.name = "mic";
        AudioDevice monitor;
        monitor.index = 2;
        monitor.name = "speaker.monitor";
        monitor.isMonitor = true;
        s.sources = {mic, monitor};
        uint32_t index = 0;
        for (auto [pid, binary] : users) {
            AudioStream st;
            st.index = index++;
            st.direction = AudioStream::Direction::record;
            // Matches the index of "mic" above; 2 would put the stream on the monitor, which does
            // not count as microphone use.
            st.device = 1;
            st.pid = pid;
            st.binary = binary;
            s.streams.append(st);
        }
        audio.set(s);
    }
    // Advances by exactly one poll, two seconds.
    void tick() { clock.advance(CallDetector::pollInterval); }
    bool inCall(CallApp a) const { return detector.appsInCall().contains(a); }
    bool usingMic(CallApp a) const { return detector.appsUsingMicrophone().contains(a); }

    FakeAudioSystem audio;
    ManualClock clock;
    CallDetector detector{&audio, &clock};
};

// The look taken by start counts as the first poll, at 0 s. Poll n therefore falls at 2 × (n − 1)
// seconds: the third at 4 s, the sixth at 10 s.
TEST_F(CallDetectorTimeline, NativeAppIsInACallOnItsThirdPollBrowserOnItsSixth)
{
    microphoneUsers({{10, "teams-for-linux"}, {11, "chrome"}, {12, "chrome"}});
    detector.start();
    detector.start(); // a second start changes nothing
    EXPECT_TRUE(usingMic(CallApp::teams));
    EXPECT_TRUE(usingMic(CallApp::chrome));
    EXPECT_EQ(detector.appsUsingMicrophone().size(), 2); // two chrome processes count once
    EXPECT_FALSE(inCall(CallApp::teams));
    tick(); // 2 s
    EXPECT_FALSE(inCall(CallApp::teams));
    tick(); // 4 s
    EXPECT_TRUE(inCall(CallApp::teams));
    EXPECT_FALSE(inCall(CallApp::chrome));
    tick();
    tick(); // 8 s
    EXPECT_FALSE(inCall(CallApp::chrome));
    tick(); // 10 s
    EXPECT_TRUE(inCall(CallApp::chrome));
}

TEST_F(CallDetectorTimeline, OnePollWithoutTheMicrophoneRestartsTheDelay)
{
    microphoneUsers({{10, "zoom"}});
    detector.start();
    tick();
    // Without this gap the next tick would be Zoom's third poll in a row and put it in a call.
    microphoneUsers({});
    tick(); // 4 s, but zoom let go
    EXPECT_FALSE(usingMic(CallApp::zoom));
    EXPECT_FALSE(inCall(CallApp::zoom));
    microphoneUsers({{10, "zoom"}}); // seen at once: the delay restarts now
    EXPECT_TRUE(usingMic(CallApp::zoom));
    tick();
    EXPECT_FALSE(inCall(CallApp::zoom)); // 2 s into the new run
    tick();
    EXPECT_TRUE(inCall(CallApp::zoom));
}

TEST_F(CallDetectorTimeline, SleepsWithoutACallAppAndSeesOneTheMomentItTakesTheMicrophone)
{
    microphoneUsers({{40, "arecord"}}); // input, but no call application
    detector.start();
    EXPECT_EQ(detector.lastInputs(), QStringList{"arecord (40)"});
    EXPECT_FALSE(detector.isPolling());
    EXPECT_EQ(clock.sleeperCount(), 0u); // nothing wakes an idle detector

    // Moves off the two-second grid counted from start. Teams appears at 1.5 s, so its polls fall
    // at 3.5 s and 5.5 s, which the ticks below hit only if polling begins at its appearance.
    clock.advance(1500ms);
    microphoneUsers({{40, "arecord"}, {10, "teams-for-linux"}});
    EXPECT_TRUE(usingMic(CallApp::teams)); // without waiting for a poll
    EXPECT_TRUE(detector.isPolling());
    tick();
    // Teams replaces its stream between two polls (a device switch): the polls
    // never see the gap, so its delay runs on. Zoom joins: seen at once, too.
    microphoneUsers({{40, "arecord"}});
    // Losing the stream does not remove the app by itself; only a poll does that.
    EXPECT_TRUE(usingMic(CallApp::teams));
    microphoneUsers({{40, "arecord"}, {10, "teams-for-linux"}, {11, "zoom"}});
    EXPECT_TRUE(usingMic(CallApp::zoom));
    EXPECT_FALSE(inCall(CallApp::teams));
    // Zoom was first seen at 3.5 s, so it has held the microphone for just 2 s here while Teams
    // reaches its 4 s.
    tick(); // 4 s after it took the microphone
    EXPECT_TRUE(inCall(CallApp::teams));

    microphoneUsers({{40, "arecord"}});
    EXPECT_TRUE(inCall(CallApp::teams)); // until the next poll
    // This poll finds neither Teams nor Zoom. With no call app left, the detector drops both and
    // stops its timer, leaving no sleeper on the clock.
    tick();
    EXPECT_FALSE(inCall(CallApp::teams));
    EXPECT_FALSE(usingMic(CallApp::teams));
    EXPECT_FALSE(usingMic(CallApp::zoom));
    EXPECT_FALSE(detector.isPolling());
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// The three streams carry the names of call apps, so only the rule under test can keep each one
// out: its pid, its monitor device or its paused state.
TEST_F(CallDetectorTimeline, IgnoresOwnProcessMonitorsAndPausedStreamsAndSignalsOnlyChanges)
{
    AudioSnapshot s;
    AudioDevice mic;
    mic.index = 1;
    mic.name = "mic";
    AudioDevice monitor;
    monitor.index = 2;
    monitor.isMonitor = true;
    s.sources = {mic, monitor};
    AudioStream own; // this very process recording (pid rule, besides the marking property)
    own.direction = AudioStream::Direction::record;
    own.device = 1;
    own.pid = int(::getpid());
    own.binary = "zoom";
    // Copies keep the recording direction and the microphone device unless changed, so each
    // differs from a countable stream in one respect once its pid is foreign.
    AudioStream onMonitor = own;
    onMonitor.pid = 20;
    onMonitor.device = 2;
    AudioStream corked = own;
    corked.pid = 21;
    corked.binary = "firefox";
    corked.corked = true;
    s.streams = {own, onMonitor, corked};
    audio.set(s);

    int changes = 0;
    // Connected before start, so that a signal sent during the first look would be counted too.
    QObject::connect(&detector, &CallDetector::appsUsingMicrophoneChanged, [&] { ++changes; });
    detector.start();
    tick();
    EXPECT_TRUE(detector.appsUsingMicrophone().isEmpty());
    EXPECT_TRUE(detector.lastInputs().isEmpty());
    EXPECT_EQ(changes, 0);

    // Firefox's arrival is the one change; the two polls after it find the same set and must stay
    // silent.
    microphoneUsers({{30, "firefox"}});
    tick();
    tick();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(detector.lastInputs(), QStringList{"firefox (30)"});
}
