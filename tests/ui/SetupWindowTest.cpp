// The setup window walked page by page as a new user does it, on the real
// models: the stand-in service for the account and the calendar, the private
// sound daemon for the permissions and for a stand-in Zoom call, and a
// scripted browser that goes through the app's real callback program.
#include "../accounts/AccountsFixture.h"
#include "../app/AppFixture.h"
#include "ViewFixture.h"
#include "ui/SetupFlow.h"

#include <QScopeGuard>
#include <QSignalSpy>

namespace {

const QString shots = QStringLiteral(BREVANTO_SCREENSHOT_DIR) + QStringLiteral("/setup");

class SetupWindowTest : public AppTest
{
protected:
    // The sound daemon is found through the runtime folder, which each test
    // then makes its own (for the browser's callback socket): every later
    // connection is pointed at the daemon's socket.
    static void SetUpTestSuite()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            qputenv("PULSE_SERVER", "unix:" + qgetenv("XDG_RUNTIME_DIR") + "/pulse/native");
        ASSERT_TRUE(eventually([] { return AudioSystem::shared()->snapshot()->connected; }));
    }

    void SetUp() override
    {
        AppTest::SetUp();
        for (const char *key : {"detect.teams", "detect.zoom", "detect.webex", "toggleRecording"})
            UserDefaults::remove(QLatin1String(key));
        ASSERT_TRUE(eventually([] { return AudioSystem::shared()->snapshot()->connected; }));
        audioSystem = AudioSystem::shared();
        browser.onOpen = [this](const QUrl &url) { browserRun.emplace(followToApp(url)); };
    }
    void TearDown() override
    {
        ui.reset();
        AppTest::TearDown();
        for (const char *key :
             {"detect.teams", "detect.zoom", "detect.webex", "permissionsOnboarded", "systemAudioAsked"})
            UserDefaults::remove(QLatin1String(key));
    }

    // A launch as the app makes it, with the permissions read from the sound daemon.
    void launchOnTheSoundDaemon(bool signedIn)
    {
        if (signedIn)
            tokens->token = standin.issueSession(QStringLiteral("u1")).refreshToken;
        else
            tokens->token.reset();
        ui.reset();
        model.reset();
        UserDefaults::remove(QStringLiteral("cachedUser"));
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
        deps.permissions = Permissions::Backend::forApp(audioSystem);
        model = std::make_unique<AppModel>(std::move(deps));
        ASSERT_TRUE(eventually([&] { return model->auth()->phaseKind() != AuthStore::PhaseKind::Loading; }));
        settle();
    }

    // The setup view as the shell hosts it, in a window of its size.
    void openWindow()
    {
        ui = std::make_unique<ViewFixture>(QSize(720, 560));
        ASSERT_TRUE(ui->load("SetupView {}", {{QStringLiteral("model"), QVariant::fromValue(model.get())},
                                              {QStringLiteral("webAuthSession"), QVariant::fromValue(&session)}}));
        flow = ui->view->property("flow").value<SetupFlow *>();
        ASSERT_TRUE(flow);
    }

    SetupFlow::Step step() const { return flow->step(); }
    QString primary() { return ui->text(QStringLiteral("primaryButton")); }
    void type(const char *field, const QString &keys)
    {
        ui->item(QLatin1String(field))->forceActiveFocus();
        for (const QChar c : keys)
            QTest::keyClick(&ui->window(), c.toLatin1());
    }
    QStringList sidebar()
    {
        QStringList rows;
        for (int i = 0; QQuickItem *row = ui->find(QStringLiteral("sidebarRow-%1").arg(i)); ++i)
            rows.append(QmlScene::find(row, QStringLiteral("sidebarTitle"))->property("text").toString());
        return rows;
    }
    int browserExitCode()
    {
        if (!browserRun)
            return -10;
        auto outcome = awaitTask(std::move(*browserRun));
        browserRun.reset();
        return outcome.ok() ? *outcome.value : -11;
    }

    PrivateRuntimeDir runtime;
    ScriptedBrowser browser;
    std::optional<QCoro::Task<int>> browserRun;
    CallbackRouter router{true};
    WebAuthSession session{&browser, &clock, &router};
    std::unique_ptr<ViewFixture> ui;
    SetupFlow *flow = nullptr;
};

}

TEST_F(SetupWindowTest, ANewUserWalksThroughEveryPageAndIsNotAskedAgain)
{
    launchOnTheSoundDaemon(false);
    EXPECT_GE(model->setupWindow()->timesShown(), 1) << "a signed-out first launch opens the setup";
    openWindow();

    // Welcome: no "Back"; Escape does nothing, Return goes on.
    ASSERT_EQ(step(), SetupFlow::Step::Welcome);
    EXPECT_EQ(sidebar(), (QStringList{"Welcome", "Sign in", "Permissions", "Calendar", "Meetings", "Done"}));
    EXPECT_FALSE(ui->shows(QStringLiteral("backButton")));
    ui->shoot(shots, QStringLiteral("1-welcome"));
    ui->key(Qt::Key_Escape);
    EXPECT_EQ(step(), SetupFlow::Step::Welcome);
    ui->view->forceActiveFocus();
    ui->key(Qt::Key_Return);
    ASSERT_EQ(step(), SetupFlow::Step::Account);

    // Sign in with a password; "Continue" waits for the user, then the flow moves by itself.
    QTRY_VERIFY(ui->shows(QStringLiteral("passwordField")));
    EXPECT_FALSE(ui->item(QStringLiteral("primaryButton"))->isEnabled());
    ui->shoot(shots, QStringLiteral("2-sign-in"));
    type("loginField", QStringLiteral("ada"));
    type("passwordField", QStringLiteral("secret-1"));
    ui->key(Qt::Key_Return);
    QTRY_COMPARE(step(), SetupFlow::Step::Permissions);

    // The permissions, read from the sound daemon: it offers a microphone;
    // the meeting audio is allowed once the daemon let a monitor stream open.
    QQuickItem *rows = ui->item(QStringLiteral("permissionRows"));
    QTRY_VERIFY(
        QmlScene::find(QmlScene::find(rows, QStringLiteral("microphoneRow")), QStringLiteral("allowed"))->isVisible());
    EXPECT_EQ(primary(), "Skip for now");
    QQuickItem *audioButton =
        QmlScene::find(QmlScene::find(rows, QStringLiteral("meetingAudioRow")), QStringLiteral("permissionButton"));
    QTest::mouseClick(&ui->window(), Qt::LeftButton, {},
                      audioButton->mapToScene({audioButton->width() / 2, audioButton->height() / 2}).toPoint());
    QTRY_COMPARE_WITH_TIMEOUT(model->permissions()->systemAudio(), Permissions::Status::granted, 10000);
    QTRY_COMPARE(primary(), QStringLiteral("Continue"));
    ui->shoot(shots, QStringLiteral("3-permissions"));
    // The clicked "Allow" went away with the focus it took; Return still goes on.
    EXPECT_FALSE(audioButton->isVisible());
    ui->key(Qt::Key_Return);

    // A calendar through the browser: "Skip for now" until one is connected.
    ASSERT_EQ(step(), SetupFlow::Step::Calendar);
    QTRY_VERIFY(ui->shows(QStringLiteral("connect-google")));
    EXPECT_EQ(primary(), "Skip for now");
    ui->shoot(shots, QStringLiteral("4-calendar"));
    ui->click(QStringLiteral("connect-google"));
    QTRY_COMPARE(model->calendar()->connections().size(), 1);
    EXPECT_EQ(browserExitCode(), 0);
    QTRY_COMPARE(primary(), QStringLiteral("Continue"));
    ui->shoot(shots, QStringLiteral("4-calendar-connected"));
    ui->click(QStringLiteral("primaryButton"));

    // Meetings: Zoom's detection off; a Zoom call is no longer offered.
    ASSERT_EQ(step(), SetupFlow::Step::Meetings);
    EXPECT_TRUE(ui->item(QStringLiteral("detect-zoom"))->property("checked").toBool());
    ui->shoot(shots, QStringLiteral("5-meetings"));
    StandInCallApp zoom(StandInCallApp::Kind::zoom);
    zoom.takeMicrophone();
    ASSERT_TRUE(eventually(
        [&] {
            advance(1s);
            return prompt() == AppModel::Prompt::callStarted(CallApp::zoom);
        },
        15000))
        << "Zoom's call is offered while its detection is on";
    ui->click(QStringLiteral("detect-zoom"));
    EXPECT_FALSE(UserDefaults::value(QStringLiteral("detect.zoom"), true).toBool());
    EXPECT_TRUE(prompt().isNone()) << "the question about Zoom's call goes at once";
    advance(6s);
    EXPECT_TRUE(prompt().isNone());
    EXPECT_TRUE(model->detectedCalls().isEmpty());
    zoom.releaseMicrophone();

    // Back and forth with the keyboard, then on to the end.
    ui->view->forceActiveFocus();
    ui->key(Qt::Key_Escape);
    EXPECT_EQ(step(), SetupFlow::Step::Calendar);
    ui->click(QStringLiteral("primaryButton"));
    ui->click(QStringLiteral("primaryButton"));
    ASSERT_EQ(step(), SetupFlow::Step::Done);
    EXPECT_TRUE(ui->shows(QStringLiteral("shortcutRow")));
    EXPECT_EQ(ui->text(QStringLiteral("shortcutKeys")), "Ctrl+Alt+Super+R");
    ui->shoot(shots, QStringLiteral("6-done"));

    QSignalSpy closed(ui->view, SIGNAL(closeRequested()));
    EXPECT_FALSE(model->permissions()->onboarded());
    ui->click(QStringLiteral("primaryButton"));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(UserDefaults::boolValue(QStringLiteral("permissionsOnboarded"), false));

    // The next launch, signed in, does not open the setup.
    launchOnTheSoundDaemon(true);
    settle();
    EXPECT_EQ(model->auth()->phaseKind(), AuthStore::PhaseKind::SignedIn);
    EXPECT_EQ(model->setupWindow()->timesShown(), 0);
}

TEST_F(SetupWindowTest, TheMicrophonePickerKeepsAnUnpluggedChoiceAndSwitchesARunningRecording)
{
    UserDefaults::setValue(QStringLiteral("microphoneUID"), QStringLiteral("usb-headset-unplugged"));
    // A second microphone on the sound daemon, plugged in for this test.
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                 QStringLiteral("master=micfeed.monitor"), QStringLiteral("source_name=headset"),
                 QStringLiteral("source_properties=device.description=Headset"), QStringLiteral("channels=1")});
    ASSERT_TRUE(pactl.waitForFinished(10000));
    const QString module = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty());
    auto unload = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
        UserDefaults::remove(QStringLiteral("microphoneUID"));
    });

    launchOnTheSoundDaemon(true);
    // The account's interface language arrives from the service; the pictures come after it.
    eventually([] { return L10n::shared()->preference() == QLatin1String("auto"); }, 3000);
    ui = std::make_unique<ViewFixture>(QSize(420, 60));
    ASSERT_TRUE(
        ui->load("MicrophonePicker { width: 400 }", {{QStringLiteral("model"), QVariant::fromValue(model.get())}}));
    QQuickItem *combo = ui->item(QStringLiteral("microphoneCombo"));
    auto rows = [&] {
        QStringList names;
        for (const QVariant &row : combo->property("model").toList())
            names.append(row.toMap().value(QStringLiteral("name")).toString());
        return names;
    };
    QTRY_COMPARE(rows(),
                 (QStringList{"System default", "Microphone", "Headset", "Not connected (system default is used)"}));
    EXPECT_EQ(combo->property("currentIndex").toInt(), 3);
    EXPECT_EQ(combo->property("displayText").toString(), "Not connected (system default is used)");
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("microphoneUID")), "usb-headset-unplugged")
        << "showing writes nothing";
    ui->shoot(shots, QStringLiteral("microphone-picker-unplugged"));

    // A recording takes the system default while the saved microphone is away.
    model->startRecording(QString());
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == MeetingRecorder::State::recording; }));
    ASSERT_TRUE(eventually([&] { return model->recorder()->microphoneName() == "Microphone"; }));

    // Picking the headset switches the running recording to it a moment later.
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 2));
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("microphoneUID")), "headset");
    QTRY_COMPARE(rows().size(), 3);
    ASSERT_TRUE(eventually(
        [&] {
            advance(500ms);
            return model->recorder()->microphoneName() == "Headset";
        },
        15000));
    EXPECT_EQ(model->recorder()->state(), MeetingRecorder::State::recording);

    // "System default" removes the setting instead of storing an empty one.
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 0));
    EXPECT_FALSE(UserDefaults::contains(QStringLiteral("microphoneUID")));
    model->stopRecording();
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == MeetingRecorder::State::idle; }));
}
