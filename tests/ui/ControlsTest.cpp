// The controls the setup window and the settings window share, in real
// windows: the permission rows, the detection switches and the login switch.
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <QCoro/QCoroFuture>

#include "ViewFixture.h"
#include "app/Permissions.h"
#include "platform/AutostartEntry.h"
#include "platform/UserDefaults.h"
#include "platform/GlobalShortcut.h"
#include "ui/LaunchAtLogin.h"
#include "ui/ToggleRecordingShortcut.h"

namespace {

const QString shots = QStringLiteral(BREVANTO_SCREENSHOT_DIR);

// The sound server as the permission rows' test sets it: whether it offers a
// microphone, how a record stream goes, and a meeting-audio probe that waits
// for the test to answer.
struct ScriptedPermissionSystem
{
    bool hasInput = false;
    Permissions::Probe microphone = Permissions::Probe::opened;
    std::optional<QPromise<bool>> meetingAudio;
    int settingsOpened = 0;

    Permissions::Backend backend()
    {
        Permissions::Backend b;
        b.hasInput = [this] { return hasInput; };
        b.probeMicrophone = [this]() -> QCoro::Task<Permissions::Probe> { co_return microphone; };
        b.probeMeetingAudio = [this]() -> QCoro::Task<bool> {
            meetingAudio.emplace();
            meetingAudio->start();
            QFuture<bool> answer = meetingAudio->future();
            co_return co_await answer;
        };
        b.openSoundSettings = [this] {
            ++settingsOpened;
            return true;
        };
        return b;
    }
    void answerMeetingAudio(bool opened)
    {
        meetingAudio->addResult(opened);
        meetingAudio->finish();
    }
};

class PermissionRowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::remove(QStringLiteral("systemAudioAsked"));
        permissions = std::make_unique<Permissions>(system.backend());
        ASSERT_TRUE(ui.load("PermissionRows { width: 420 }",
                            {{QStringLiteral("permissions"), QVariant::fromValue(permissions.get())}}));
    }
    void TearDown() override { UserDefaults::remove(QStringLiteral("systemAudioAsked")); }

    QQuickItem *inRow(const char *row, const char *name)
    {
        return QmlScene::find(ui.item(QLatin1String(row)), QLatin1String(name));
    }
    bool rowShows(const char *row, const char *name)
    {
        QQuickItem *found = inRow(row, name);
        return found && found->isVisible();
    }
    QString buttonText(const char *row) { return inRow(row, "permissionButton")->property("text").toString(); }
    void press(const char *row)
    {
        QQuickItem *button = inRow(row, "permissionButton");
        ASSERT_TRUE(button && button->isVisible());
        ASSERT_TRUE(QQuickTest::qWaitForPolish(&ui.window()));
        QTest::mouseClick(&ui.window(), Qt::LeftButton, {},
                          button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
    }

    ScriptedPermissionSystem system;
    std::unique_ptr<Permissions> permissions;
    ViewFixture ui{{440, 140}};
};

TEST_F(PermissionRowsTest, AllowingBothShowsTheirProgressAndTheChecks)
{
    EXPECT_EQ(buttonText("microphoneRow"), "Allow");
    EXPECT_EQ(buttonText("meetingAudioRow"), "Allow");
    EXPECT_TRUE((inRow("microphoneRow", "permissionButton")->property("kind").toString() == "primary"));
    ui.shoot(shots + QStringLiteral("/controls"), QStringLiteral("permissions-not-asked"));

    // The microphone: the sound server lets the stream open.
    system.hasInput = true;
    press("microphoneRow");
    QTRY_VERIFY(rowShows("microphoneRow", "allowed"));
    EXPECT_FALSE(rowShows("microphoneRow", "permissionButton"));

    // The meeting audio: a spinner while the probe runs, then the check.
    press("meetingAudioRow");
    QTRY_VERIFY(rowShows("meetingAudioRow", "requesting"));
    EXPECT_FALSE(rowShows("meetingAudioRow", "permissionButton"));
    ui.shoot(shots + QStringLiteral("/controls"), QStringLiteral("permissions-requesting"));
    system.answerMeetingAudio(true);
    QTRY_VERIFY(rowShows("meetingAudioRow", "allowed"));
    EXPECT_FALSE(rowShows("meetingAudioRow", "requesting"));
    ui.shoot(shots + QStringLiteral("/controls"), QStringLiteral("permissions-allowed"));
}

TEST_F(PermissionRowsTest, AFailedProbeOffersAllowAgainAndARefusalTheSettings)
{
    press("meetingAudioRow");
    QTRY_VERIFY(rowShows("meetingAudioRow", "requesting"));
    system.answerMeetingAudio(false);
    QTRY_VERIFY(rowShows("meetingAudioRow", "permissionButton"));
    EXPECT_EQ(buttonText("meetingAudioRow"), "Allow");

    // The sound server refuses the record stream: the microphone is denied,
    // and asking again opens the sound settings.
    system.hasInput = true;
    system.microphone = Permissions::Probe::refused;
    press("microphoneRow");
    QTRY_COMPARE(buttonText("microphoneRow"), QStringLiteral("Open Settings"));
    EXPECT_FALSE((inRow("microphoneRow", "permissionButton")->property("kind").toString() == "primary"));
    EXPECT_EQ(system.settingsOpened, 0);
    press("microphoneRow");
    QTRY_COMPARE(system.settingsOpened, 1);
    ui.shoot(shots + QStringLiteral("/controls"), QStringLiteral("permissions-denied"));
}

TEST(DetectionSwitchesTest, StartFromTheStoredSettingsAndStoreEachChange)
{
    for (const char *app : {"teams", "zoom", "webex", "chrome", "safari", "firefox"})
        UserDefaults::remove(QStringLiteral("detect.") + QLatin1String(app));
    UserDefaults::setValue(QStringLiteral("detect.webex"), false);
    UserDefaults::setValue(QStringLiteral("detect.firefox"), true);

    ViewFixture ui({420, 240});
    ASSERT_TRUE(ui.load(
        "DetectionSwitches { width: 400; apps: [\"teams\", \"zoom\", \"webex\", \"chrome\", \"safari\", \"firefox\"] }",
        {}));
    const std::pair<const char *, bool> initial[] = {{"teams", true},   {"zoom", true},    {"webex", false},
                                                     {"chrome", false}, {"safari", false}, {"firefox", true}};
    for (const auto &[app, on] : initial)
        EXPECT_EQ(ui.item(QStringLiteral("detect-%1").arg(QLatin1String(app)))->property("checked").toBool(), on)
            << app;
    EXPECT_EQ(ui.text(QStringLiteral("detect-teams")), "Microsoft Teams");
    EXPECT_EQ(ui.text(QStringLiteral("detect-chrome")), "Google Chrome");
    ui.shoot(shots + QStringLiteral("/controls"), QStringLiteral("detection-switches"));

    ui.click(QStringLiteral("detect-chrome"));
    EXPECT_TRUE(UserDefaults::value(QStringLiteral("detect.chrome")).toBool());
    // The keyboard reaches a switch: Space turns it.
    ui.item(QStringLiteral("detect-zoom"))->forceActiveFocus();
    ui.key(Qt::Key_Space);
    EXPECT_EQ(UserDefaults::value(QStringLiteral("detect.zoom"), true).toBool(), false);
    EXPECT_FALSE(UserDefaults::contains(QStringLiteral("detect.teams"))) << "showing a switch writes nothing";

    for (const char *app : {"teams", "zoom", "webex", "chrome", "safari", "firefox"})
        UserDefaults::remove(QStringLiteral("detect.") + QLatin1String(app));
}

// A HOME whose path has spaces and quotes; the entry names a program there.
class LoginItemSwitchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = base.path() + QStringLiteral("/Ada's \"home\" dir");
        ASSERT_TRUE(QDir().mkpath(home));
        savedHome = qgetenv("HOME");
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home));
        qunsetenv("XDG_CONFIG_HOME");
        LaunchAtLogin::setProgramForTesting(home + QStringLiteral("/Apps/Brevanto.AppImage"));
    }
    void TearDown() override
    {
        LaunchAtLogin::setProgramForTesting({});
        qputenv("HOME", savedHome);
        qputenv("XDG_CONFIG_HOME", savedConfig);
    }

    QQuickItem *toggle() { return ui.item(QStringLiteral("loginItemSwitch")); }
    bool isOn() { return toggle()->property("checked").toBool(); }

    QTemporaryDir base;
    QString home;
    QByteArray savedHome, savedConfig;
    ViewFixture ui{{420, 90}};
};

TEST_F(LoginItemSwitchTest, WritesReadsBackAndRemovesTheAutostartEntry)
{
    ASSERT_TRUE(ui.load("LoginItemSwitch { width: 400 }", {}));
    EXPECT_FALSE(isOn());
    const QString entry = home + QStringLiteral("/.config/autostart/digital.ozr.brevanto.desktop");

    ui.click(QStringLiteral("loginItemSwitch"));
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_TRUE(isOn());
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The quotes of the path are escaped twice: for the Exec quoting, then for the key file.
    const QString exec =
        QStringLiteral("Exec=\"%1/Ada's \\\\\"home\\\\\" dir/Apps/Brevanto.AppImage\"\n").arg(base.path());
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(exec)) << exec.toStdString();
    file.close();
    EXPECT_FALSE(ui.shows(QStringLiteral("loginItemError")));
    ui.shoot(shots + QStringLiteral("/controls"), QStringLiteral("login-item-on"));

    // A switch made anew reads the file: on; then off removes the file.
    ASSERT_TRUE(ui.load("LoginItemSwitch { width: 400 }", {}));
    EXPECT_TRUE(isOn());
    ui.click(QStringLiteral("loginItemSwitch"));
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(isOn());

    // Switched off by the desktop's own tools: the switch shows off when it comes on screen again.
    ui.click(QStringLiteral("loginItemSwitch"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    ui.view->setVisible(false);
    ui.view->setVisible(true);
    EXPECT_FALSE(isOn());
}

TEST_F(LoginItemSwitchTest, AFailureShowsTheErrorAndTheSwitchFollowsTheFile)
{
    // A folder where the entry belongs cannot be written over.
    ASSERT_TRUE(QDir().mkpath(AutostartEntry::path()));
    ASSERT_TRUE(ui.load("LoginItemSwitch { width: 400 }", {}));
    ui.click(QStringLiteral("loginItemSwitch"));
    EXPECT_FALSE(isOn());
    ASSERT_TRUE(ui.shows(QStringLiteral("loginItemError")));
    EXPECT_TRUE(ui.text(QStringLiteral("loginItemError"))
                    .startsWith(QStringLiteral("Brevanto couldn't be added to the apps that open at login: ")));
    ui.shoot(shots + QStringLiteral("/controls"), QStringLiteral("login-item-error"));
    // The next change starts without the old error.
    QDir().rmdir(AutostartEntry::path());
    ui.click(QStringLiteral("loginItemSwitch"));
    EXPECT_TRUE(isOn());
    EXPECT_FALSE(ui.shows(QStringLiteral("loginItemError")));
}

}

namespace {

// The desktop's shortcut backend as the test sees it: every binding is kept,
// and it refuses the combinations the test names.
class RecordingShortcutBackend final : public GlobalShortcut
{
public:
    QList<QKeySequence> bound;
    QList<QKeySequence> refused;
    bool bind(const QKeySequence &keys) override
    {
        if (refused.contains(keys))
            return false;
        bound.append(keys);
        return true;
    }
    QString backendName() const override { return QStringLiteral("test backend"); }
};

class ShortcutRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::remove(QStringLiteral("toggleRecording"));
        ToggleRecordingShortcut::setBackend(&backend);
        ASSERT_TRUE(ui.load("ShortcutRecorder { width: 300 }", {}));
    }
    void TearDown() override
    {
        ToggleRecordingShortcut::setBackend(nullptr);
        UserDefaults::remove(QStringLiteral("toggleRecording"));
    }
    QString shown()
    {
        return ui.item(QStringLiteral("shortcutField"))
            ->property("contentItem")
            .value<QQuickItem *>()
            ->property("text")
            .toString();
    }

    RecordingShortcutBackend backend;
    ViewFixture ui{{320, 80}};
};

}

TEST_F(ShortcutRecorderTest, RecordsANewCombinationClearsItAndBindsEachChange)
{
    EXPECT_EQ(shown(), "Ctrl+Alt+Super+R");
    ui.shoot(shots + QStringLiteral("/controls"), QStringLiteral("shortcut"));

    // While listening the shortcut is let go, so its own keys can be typed.
    ui.click(QStringLiteral("shortcutField"));
    EXPECT_EQ(shown(), "Type shortcut…");
    ASSERT_FALSE(backend.bound.isEmpty());
    EXPECT_TRUE(backend.bound.last().isEmpty());
    // A key without Ctrl, Alt or Super is no global shortcut.
    ui.key(Qt::Key_K);
    EXPECT_TRUE(ui.shows(QStringLiteral("shortcutError")));
    EXPECT_EQ(shown(), "Type shortcut…");
    ui.key(Qt::Key_Control, Qt::ControlModifier); // a modifier alone waits for the key
    ui.key(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shown(), "Ctrl+Shift+K");
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("toggleRecording")), "Ctrl+Shift+K");
    EXPECT_EQ(backend.bound.last(), QKeySequence(QStringLiteral("Ctrl+Shift+K")));
    EXPECT_FALSE(ui.shows(QStringLiteral("shortcutError")));

    // Escape while listening keeps the combination and binds it again.
    ui.click(QStringLiteral("shortcutField"));
    ui.key(Qt::Key_Escape);
    EXPECT_EQ(shown(), "Ctrl+Shift+K");
    EXPECT_EQ(backend.bound.last(), QKeySequence(QStringLiteral("Ctrl+Shift+K")));

    // A combination the desktop refuses leaves the one before in force.
    backend.refused.append(QKeySequence(QStringLiteral("Alt+F4")));
    ui.click(QStringLiteral("shortcutField"));
    ui.key(Qt::Key_F4, Qt::AltModifier);
    EXPECT_EQ(shown(), "Ctrl+Shift+K");
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("toggleRecording")), "Ctrl+Shift+K");
    EXPECT_TRUE(ui.shows(QStringLiteral("shortcutError")));
    ui.shoot(shots + QStringLiteral("/controls"), QStringLiteral("shortcut-refused"));

    // Cleared: stored as none (not the default) and unbound.
    ui.click(QStringLiteral("shortcutClear"));
    EXPECT_EQ(shown(), "Record shortcut");
    EXPECT_TRUE(UserDefaults::contains(QStringLiteral("toggleRecording")));
    EXPECT_TRUE(ToggleRecordingShortcut::keys().isEmpty());
    EXPECT_TRUE(backend.bound.last().isEmpty());
}

// A desktop with no global shortcuts for apps (Wayland without the portal's):
// the control says how to bind the command instead of recording keys that
// could never work.
TEST_F(ShortcutRecorderTest, WithoutAShortcutServiceTellsHowToBindTheCommand)
{
    ToggleRecordingShortcut::setSupported(false);
    EXPECT_FALSE(ui.shows(QStringLiteral("shortcutField")));
    ASSERT_TRUE(ui.shows(QStringLiteral("shortcutUnsupported")));
    EXPECT_TRUE(ui.item(QStringLiteral("shortcutUnsupported"))
                    ->property("text")
                    .toString()
                    .contains("brevanto --toggle-recording"));
    ui.shoot(shots + QStringLiteral("/controls"), QStringLiteral("shortcut-unsupported"));
    ToggleRecordingShortcut::setSupported(true);
    EXPECT_TRUE(ui.shows(QStringLiteral("shortcutField")));
}
