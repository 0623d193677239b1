#pragma once

// The coordinator on its real models: the session store, calendar store and
// upload queue speak to the stand-in service, the recorder records from the
// private sound daemon. Doubles stand in for what the sound server reports of
// other applications (so calls can be played), the user's presence, the clock
// and the panels.
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "StandinMeetings.h"
#include "StandinService.h"
#include "app/AppModel.h"
#include "platform/UserDefaults.h"
#include "service/APIClient.h"
#include "service/L10n.h"
#include "support/FakeAudioSystem.h"
#include "support/FakeNetworkMonitor.h"
#include "support/FakeSleepInhibitor.h"
#include "support/FakeUserPresence.h"
#include "support/ManualClock.h"
#include "support/MemoryTokenStore.h"
#include "support/RecordingCrashReporter.h"
#include "support/StandInCallApp.h"
#include "support/TaskOutcome.h"

using namespace std::chrono_literals;

// Waits on events until the condition holds.
inline bool eventually(const std::function<bool()> &condition, int ms = 5000)
{
    return QTest::qWaitFor(condition, ms);
}

// The user talking into the private daemon's microphone: a file played into
// "micfeed", which the "mic" source records.
class MicrophoneSound
{
public:
    // A tone (the recorder hears sound), or speech made by espeak-ng.
    static std::unique_ptr<MicrophoneSound> tone(int seconds = 30)
    {
        auto sound = std::unique_ptr<MicrophoneSound>(new MicrophoneSound);
        StandInCallApp::writeTone(sound->m_file, 440, seconds);
        sound->play();
        return sound;
    }
    static std::unique_ptr<MicrophoneSound> speech(const QString &text)
    {
        auto sound = std::unique_ptr<MicrophoneSound>(new MicrophoneSound);
        QProcess espeak;
        espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), sound->m_file, text});
        espeak.waitForFinished(20000);
        sound->play();
        return sound;
    }
    ~MicrophoneSound()
    {
        m_player.terminate();
        if (!m_player.waitForFinished(3000))
            m_player.kill();
        m_player.waitForFinished(3000);
    }

private:
    MicrophoneSound() { m_file = m_dir.filePath(QStringLiteral("sound.wav")); }
    void play()
    {
        m_player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("micfeed"), m_file});
        m_player.waitForStarted();
    }
    QTemporaryDir m_dir;
    QString m_file;
    QProcess m_player;
};

// The permission backend as the test sets it.
struct FakePermissionSystem
{
    // Off: the microphone is read from the sound server the coordinator is given.
    bool scriptedInput = true;
    bool hasInput = true;
    Permissions::Probe microphoneAnswer = Permissions::Probe::opened;
    bool monitorOpens = true;
    int microphoneProbes = 0;
    int monitorProbes = 0;
    int settingsOpened = 0;
    bool settingsKnown = true;

    Permissions::Backend backend()
    {
        Permissions::Backend b;
        if (scriptedInput)
            b.hasInput = [this] { return hasInput; };
        b.probeMicrophone = [this]() -> QCoro::Task<Permissions::Probe> {
            ++microphoneProbes;
            co_return microphoneAnswer;
        };
        b.probeMeetingAudio = [this]() -> QCoro::Task<bool> {
            ++monitorProbes;
            co_return monitorOpens;
        };
        b.openSoundSettings = [this] {
            ++settingsOpened;
            return settingsKnown;
        };
        return b;
    }
};

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L10n::shared()->setPreference(QStringLiteral("en"));
        for (const char *key : {"cachedUser", "permissionsOnboarded", "systemAudioAsked", "autoStartRecording",
                                "autoAnswerPrompts", "stillInMeetingCheck", "recordingLanguage", "detect.chrome"})
            UserDefaults::remove(QLatin1String(key));
        ASSERT_TRUE(standin.listen());
        standin.setNow([this] { return clock.wallNow(); });
        standin.addUser(
            {.id = "u1", .email = "ada@example.com", .username = "ada", .displayName = "Ada", .password = "secret-1"});
        setDevices();
    }

    void TearDown() override { model.reset(); }

    // The devices the recorder believes in: the private daemon's "mic" and
    // "speaker", plus the streams of the call applications the test plays.
    void setDevices(bool withMicrophone = true)
    {
        AudioSnapshot s;
        AudioDevice mic;
        mic.index = 1;
        mic.name = QStringLiteral("mic");
        mic.description = QStringLiteral("Microphone");
        mic.sampleRate = 48000;
        mic.channels = 1;
        if (withMicrophone)
            s.sources.append(mic);
        AudioDevice speaker;
        speaker.index = 2;
        speaker.name = QStringLiteral("speaker");
        speaker.sampleRate = 48000;
        speaker.channels = 2;
        speaker.monitorSourceName = QStringLiteral("speaker.monitor");
        s.sinks.append(speaker);
        s.defaultSource = withMicrophone ? mic.name : QString();
        s.defaultSink = speaker.name;
        uint32_t index = 100;
        int pid = 40000;
        for (CallApp app : onMicrophone) {
            AudioStream stream;
            stream.index = index++;
            stream.direction = AudioStream::Direction::record;
            stream.device = mic.index;
            stream.pid = pid++;
            stream.binary = binaryOf(app);
            stream.appName = binaryOf(app);
            s.streams.append(stream);
        }
        audio.set(s);
    }

    static QString binaryOf(CallApp app)
    {
        switch (app) {
        case CallApp::teams:
            return QStringLiteral("teams-for-linux");
        case CallApp::zoom:
            return QStringLiteral("zoom");
        case CallApp::webex:
            return QStringLiteral("webex");
        case CallApp::chrome:
            return QStringLiteral("chrome");
        case CallApp::safari:
            return QStringLiteral("safari");
        case CallApp::firefox:
            return QStringLiteral("firefox");
        }
        return {};
    }

    // A call application takes the microphone (or lets it go); the detector
    // sees it at its next poll.
    void takeMicrophone(CallApp app)
    {
        onMicrophone.insert(app);
        setDevices();
    }
    void releaseMicrophone(CallApp app)
    {
        onMicrophone.remove(app);
        setDevices();
    }

    // Moves time in small steps, letting queued work run in between, as time passes.
    void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = 500ms)
    {
        while (by > 0ms) {
            const auto next = std::min(by, step);
            clock.advance(next);
            by -= next;
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }

    // Lets queued reactions run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // A launch with the user's session stored in the keyring (or none).
    AppModel &launch(bool signedIn = true)
    {
        if (signedIn)
            tokens->token = standin.issueSession(QStringLiteral("u1")).refreshToken;
        else
            tokens->token.reset();
        model.reset();
        // Without a cached user the phase settles only on the service's answer.
        UserDefaults::remove(QStringLiteral("cachedUser"));
        // Nor a record of an earlier sign-out, which would mark the stored token as left behind.
        UserDefaults::remove(QStringLiteral("sessionRecord"));
        client = std::make_unique<APIClient>(standin.baseURL(), tokens, Transport{}, &clock);
        AppModel::Dependencies deps;
        deps.api = client.get();
        deps.audio = audioSystem;
        deps.clock = &clock;
        deps.presence = &presence;
        deps.sleepInhibitor = &inhibitor;
        deps.network = &network;
        deps.recordingsRoot = root.path();
        deps.timeZone = QTimeZone::utc();
        deps.permissions = permissionSystem.backend();
        model = std::make_unique<AppModel>(std::move(deps));
        const bool settled = eventually([&] { return model->auth()->phaseKind() != AuthStore::PhaseKind::Loading; });
        EXPECT_TRUE(settled);
        settle();
        return *model;
    }

    // The stand-in's meeting state.
    StandinMeetings &meetings() { return standin.part<StandinMeetings>(); }

    AppModel::Prompt prompt() const { return model->prompt(); }

    QTemporaryDir root;
    ManualClock clock{QDateTime(QDate(2026, 3, 5), QTime(9, 0), QTimeZone::utc())};
    StandinService standin;
    std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>();
    std::unique_ptr<APIClient> client;
    FakeAudioSystem audio;
    AudioSystem *audioSystem = &audio; // what the coordinator is given
    FakeUserPresence presence;
    FakeSleepInhibitor inhibitor;
    FakeNetworkMonitor network;
    FakePermissionSystem permissionSystem;
    RecordingCrashReporter reporter;
    QSet<CallApp> onMicrophone;
    std::unique_ptr<AppModel> model;
};
