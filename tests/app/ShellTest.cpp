#include <QDir>
#include <QProcess>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtQuickTest/quicktest.h>
#include <csignal>

#include "AppFixture.h"
#include "app/GracefulQuit.h"
#include "app/PromptPanel.h"
#include "app/RootWindow.h"
#include "app/ShellScenes.h"
#include "app/ShortcutToast.h"
#include "app/SingleInstance.h"
#include "app/ToastWindow.h"
#include "app/TrayIcon.h"
#include "platform/TerminationSignals.h"
#include "recording/MeetingRecorder.h"
#include "service/Palette.h"
#include "support/FakeColorScheme.h"
#include "support/FakeUserPresence.h"
#include "support/QmlScene.h"
#include "support/TestDisplay.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"

extern TestDisplay *testDisplay;

// The app's shell on a real X server with the real tray host trayer, or (with
// BREVANTO_DISPLAY_SERVER=wayland) on a headless Wayland compositor's Xwayland
// as the app runs on a Wayland desktop: the tray icon, the menu window, the
// prompt panel, the toast, the single instance and the clean stop at a kill.
// Screenshots go to build/screenshots/ (with a -wayland suffix from the
// compositor's own screenshooter).
class ShellTest : public AppTest
{
protected:
    void TearDown() override
    {
        scenes.reset();
        AppTest::TearDown();
        Palette::shared()->setScheme(nullptr);
    }

    ShellScenes &startShell(bool withTray = true)
    {
        scenes = std::make_unique<ShellScenes>(model.get());
        scenes->start(withTray && TrayIcon::isAvailable());
        return *scenes;
    }

    // The screen, or the part of it around `area` (grown by 24 pixels).
    static void screenshot(const QString &name, const std::function<QRect()> &area = {})
    {
        const QString folder = QStringLiteral(BREVANTO_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        QCoreApplication::processEvents();
        QTest::qWait(150); // one more frame of every window
        QImage image = testDisplay->screenshot();
        ASSERT_FALSE(image.isNull());
        if (area)
            image = image.copy(area().adjusted(-24, -24, 24, 24).intersected(image.rect()));
        const QString suffix = onWayland() ? QStringLiteral("-wayland") : QString();
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + suffix + QStringLiteral(".png")));
    }

    static bool onWayland() { return testDisplay->server() == TestDisplay::Server::Wayland; }

    // Where the display really shows pixels of the colour: their bounding box in
    // a screenshot of the whole output (on Wayland the compositor's own).
    static QRect shownArea(QRgb colour, const QRect &within = QRect(0, 0, 100000, 100000))
    {
        QCoreApplication::processEvents();
        QTest::qWait(150);
        const QImage shot = testDisplay->screenshot().convertToFormat(QImage::Format_RGB32);
        QRect found;
        const QRect area = within.intersected(shot.rect());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
            for (int x = area.left(); x <= area.right(); ++x) {
                // Within one step a channel: a blended fill rounds either way.
                if (std::abs(qRed(line[x]) - qRed(colour)) <= 1 && std::abs(qGreen(line[x]) - qGreen(colour)) <= 1
                    && std::abs(qBlue(line[x]) - qBlue(colour)) <= 1)
                    found |= QRect(x, y, 1, 1);
            }
        }
        return found;
    }

    // Clicks at a point of the screen with the real pointer.
    static void click(QPoint at)
    {
        TestDisplay::pointer({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }

    static QPoint centreOf(QQuickItem *item)
    {
        return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    bool recording() const { return model->recorder()->state() == MeetingRecorder::State::recording; }

    std::unique_ptr<ShellScenes> scenes;
    FakeColorScheme scheme;
};

TEST_F(ShellTest, TrayIconFollowsTheRecorderAndItsClickTogglesTheMenu)
{
    if (onWayland())
        GTEST_SKIP() << "a Wayland desktop has no XEmbed tray host";
    launch();
    ASSERT_TRUE(eventually([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    ShellScenes &shell = startShell();
    ASSERT_TRUE(shell.hasTray());
    TrayIcon &tray = *shell.tray();
    ASSERT_TRUE(eventually([&] { return tray.geometry().isValid(); })) << "the tray host embeds the icon";
    EXPECT_EQ(tray.toolTip(), "Brevanto");
    EXPECT_FALSE(tray.isFullStrength());
    screenshot(QStringLiteral("tray-idle"), [&] { return tray.geometry().adjusted(-60, 0, 0, 40); });

    model->startRecording(QString());
    ASSERT_TRUE(eventually([&] { return recording(); }));
    EXPECT_EQ(tray.toolTip(), "Recording");
    EXPECT_TRUE(tray.isFullStrength());
    screenshot(QStringLiteral("tray-recording"), [&] { return tray.geometry().adjusted(-60, 0, 0, 40); });

    model->togglePause();
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == MeetingRecorder::State::paused; }));
    EXPECT_EQ(tray.toolTip(), "Paused");
    EXPECT_FALSE(tray.isFullStrength());
    model->stopRecording();
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == MeetingRecorder::State::idle; }));
    EXPECT_EQ(tray.toolTip(), "Brevanto");

    // A click on the icon opens the menu window by the icon; another closes it.
    const QRect icon = tray.geometry();
    click(icon.center());
    RootWindow *menu = shell.menuWindow();
    ASSERT_TRUE(eventually([&] { return menu->isExposed(); }));
    EXPECT_TRUE(menu->flags().testFlag(Qt::FramelessWindowHint));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(menu->geometry())) << "kept on the screen";
    EXPECT_LE(std::abs(menu->geometry().top() - icon.bottom()), 12) << "hangs below the icon";
    EXPECT_LE(menu->geometry().left(), icon.center().x());
    screenshot(QStringLiteral("tray-menu-open"), [&] { return menu->geometry().united(icon); });
    click(icon.center());
    ASSERT_TRUE(eventually([&] { return !menu->isVisible(); }));

    // The language changes the tooltip at once.
    L10n::shared()->setPreference(QStringLiteral("de"));
    EXPECT_EQ(tray.toolTip(), "Brevanto");
    model->startRecording(QString());
    ASSERT_TRUE(eventually([&] { return recording(); }));
    EXPECT_EQ(tray.toolTip(), "Aufnahme läuft");
    model->stopRecording();
    L10n::shared()->setPreference(QStringLiteral("en"));
}

// The room the desktop leaves for windows, as a window manager publishes it
// (an empty rectangle takes it away again).
static void publishWorkArea(const QRect &area)
{
    QStringList arguments{QStringLiteral("-root")};
    if (area.isEmpty())
        arguments << QStringLiteral("-remove") << QStringLiteral("_NET_WORKAREA");
    else
        arguments << QStringLiteral("-f") << QStringLiteral("_NET_WORKAREA") << QStringLiteral("32c")
                  << QStringLiteral("-set") << QStringLiteral("_NET_WORKAREA")
                  << QStringLiteral("%1, %2, %3, %4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
    QProcess::execute(QStringLiteral("xprop"), arguments);
}

// The menu hangs from its icon into the work area: below a panel at the top,
// above one at the bottom, never over the panel, whether or not the panel
// keeps its strip out of the work area (trayer here reserves none; a window
// manager may leave it in or out). A room smaller than the menu keeps it
// there, and the menu scrolls.
TEST_F(ShellTest, MenuOpensFromAPanelAtEitherEdgeIntoTheWorkArea)
{
    if (onWayland())
        GTEST_SKIP() << "a Wayland desktop has no XEmbed tray host";
    const struct
    {
        const char *edge;
        QRect workArea; // the panel is 28 pixels high
    } cases[] = {
        {"top", QRect(0, 28, 1280, 220)},
        {"top", QRect(0, 0, 1280, 250)},
        {"bottom", QRect(0, 552, 1280, 220)},
        {"bottom", QRect(0, 550, 1280, 250)},
    };
    launch();
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1, work area from %2 to %3")
                         .arg(QLatin1String(c.edge))
                         .arg(c.workArea.top())
                         .arg(c.workArea.bottom())
                         .toStdString());
        testDisplay->stopTray();
        ASSERT_TRUE(testDisplay->startTray(QLatin1String(c.edge)));
        publishWorkArea(c.workArea);
        ASSERT_TRUE(eventually([&] { return QGuiApplication::primaryScreen()->availableGeometry() == c.workArea; }));
        ShellScenes &shell = startShell();
        ASSERT_TRUE(shell.hasTray());
        TrayIcon &tray = *shell.tray();
        ASSERT_TRUE(eventually([&] { return tray.geometry().isValid(); })) << "the tray host embeds the icon";
        const bool top = QLatin1String(c.edge) == QLatin1String("top");
        // The host lays out its panel after it embeds the icon.
        ASSERT_TRUE(eventually([&] { return (tray.geometry().center().y() < 400) == top; }))
            << "the icon sits in its panel, at " << tray.geometry().top();
        const QRect icon = tray.geometry();

        shell.toggleMenu();
        RootWindow *menu = shell.menuWindow();
        ASSERT_TRUE(eventually([&] { return menu->isExposed(); }));
        QQuickTest::qWaitForPolish(menu);
        ASSERT_TRUE(eventually([&] { return c.workArea.contains(menu->geometry()); }))
            << "at " << menu->geometry().top() << ".." << menu->geometry().bottom();
        const QRect shown = menu->geometry();
        if (top)
            EXPECT_TRUE(shown.top() > icon.bottom() && shown.top() - icon.bottom() <= 12) << "hangs below the icon";
        else
            EXPECT_TRUE(shown.bottom() < icon.top() && icon.top() - shown.bottom() <= 12) << "stands above the icon";
        EXPECT_LT(menu->height(), menu->view()->implicitHeight()) << "a menu taller than the room scrolls";
        screenshot(QStringLiteral("tray-menu-%1-panel-%2").arg(QLatin1String(c.edge)).arg(c.workArea.height()),
                   [&] { return shown.united(icon); });
        shell.toggleMenu();
        ASSERT_TRUE(eventually([&] { return !menu->isVisible(); }));
        scenes.reset();
    }
    publishWorkArea(QRect());
    testDisplay->stopTray();
    testDisplay->startTray();
}

TEST_F(ShellTest, WithoutATrayHostTheMenuIsAnOrdinaryWindowOpenedAtLaunch)
{
    const bool hadTray = !onWayland();
    testDisplay->stopTray();
    ASSERT_TRUE(eventually([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    launch();
    ShellScenes &shell = startShell();
    EXPECT_FALSE(shell.hasTray());
    RootWindow *menu = shell.menuWindow();
    ASSERT_TRUE(eventually([&] { return menu->isExposed(); }));
    EXPECT_FALSE(menu->flags().testFlag(Qt::FramelessWindowHint));

    // The menu's buttons open the other windows; closing them leaves the app running.
    auto *settings = QmlScene::find(menu->view(), QStringLiteral("settingsButton"));
    ASSERT_NE(settings, nullptr);
    // The menu grows with its content once the session settles: click where
    // the button is once the window's size holds still.
    QRect lastGeometry;
    ASSERT_TRUE(eventually([&] {
        const QRect now = menu->geometry();
        const bool still = now == lastGeometry && menu->isExposed();
        lastGeometry = now;
        return still;
    }));
    if (onWayland()) {
        // Weston places a managed window itself and does not tell the X client
        // where (its X position stays the requested one), so there is no point
        // of the output to click: the button is pressed through its signal.
        QMetaObject::invokeMethod(settings, "clicked");
    } else {
        click(centreOf(settings));
    }
    ASSERT_TRUE(eventually([&] { return shell.settingsWindow() && shell.settingsWindow()->isExposed(); }))
        << "menu at " << menu->geometry().x() << "," << menu->geometry().y() << " click at " << centreOf(settings).x()
        << "," << centreOf(settings).y() << " visible " << settings->isVisible();
    shell.settingsWindow()->close();
    menu->hide();
    // A second launch brings the window back.
    shell.activate();
    ASSERT_TRUE(eventually([&] { return menu->isExposed(); }));
    screenshot(QStringLiteral("menu-window-without-tray"));
    if (hadTray)
        testDisplay->startTray();
}

TEST_F(ShellTest, PromptPanelAsksAtTheTopCentreWithoutTakingTheKeyboard)
{
    UserDefaults::setValue(QStringLiteral("autoStartRecording"), true);
    launch();
    ShellScenes &shell = startShell();
    // Dark: the panel's fill is looked for on the screen, and the greys of the
    // desktop's title bars are never it.
    scheme.setDark(true);
    Palette::shared()->setScheme(&scheme);
    // Without a tray (Wayland) the menu opens as a window at launch; the
    // panel's fill is looked for on a screen without it.
    if (RootWindow *menu = shell.menuWindow(); menu->isVisible())
        menu->hide();

    // The window the user types in (the call's own window).
    QWindow call;
    call.setTitle(QStringLiteral("call window"));
    call.setGeometry(100, 300, 400, 300);
    call.show();
    call.requestActivate();
    ASSERT_TRUE(eventually([&] { return TestDisplay::focusedWindow() == QString::number(call.winId()); }));

    takeMicrophone(CallApp::zoom);
    ASSERT_TRUE(eventually(
        [&] {
            advance(500ms);
            return prompt().kind() == AppModel::PromptKind::CallStarted;
        },
        10000));
    RootWindow *panel = shell.promptPanel()->window();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(eventually([&] { return panel->isExposed(); }));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(panel->geometry().center().x() - available.center().x()), 1);
    EXPECT_EQ(panel->geometry().top(), available.top() + 12);
    EXPECT_EQ(panel->width(), 340);
    const QString id = QString::number(panel->winId());
    EXPECT_TRUE(TestDisplay::property(id, QStringLiteral("_NET_WM_WINDOW_TYPE")).contains("NOTIFICATION"));
    // Where the user really sees it: the panel's fill in the display's own picture
    // sits in the top tenth of the output, centred, above the call's window.
    const QRect output = QGuiApplication::primaryScreen()->geometry();
    auto *surface = QmlScene::find(panel->view(), QStringLiteral("promptSurface"));
    ASSERT_NE(surface, nullptr);
    // Above the call's window and the title bar the desktop gives it.
    // The compositor draws it when it gets to it.
    QRect shown;
    ASSERT_TRUE(eventually([&] {
        shown = shownArea(surface->property("color").value<QColor>().rgb(),
                          QRect(0, 0, output.width(), call.geometry().top() - 40));
        return shown.isValid() && shown.width() >= 300;
    })) << "the panel is not on the screen";
    EXPECT_LE(shown.top(), output.height() / 10);
    EXPECT_LE(std::abs(shown.center().x() - output.center().x()), 2);
    EXPECT_GE(shown.width(), 300);
    EXPECT_EQ(TestDisplay::focusedWindow(), QString::number(call.winId())) << "the panel takes no focus";

    QQuickItem *view = panel->view();
    auto *title = QmlScene::find(view, QStringLiteral("promptTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), "Zoom meeting detected");
    auto *countdown = QmlScene::find(view, QStringLiteral("countdown"));
    ASSERT_NE(countdown, nullptr);
    EXPECT_EQ(countdown->property("text").toString(), "Recording starts in 10 s");
    advance(1000ms);
    ASSERT_TRUE(eventually([&] { return countdown->property("text").toString() == "Recording starts in 9 s"; }));
    screenshot(QStringLiteral("prompt-call-started"), [&] { return panel->geometry().united(call.geometry()); });

    // Dragging its background with the real pointer moves it; the focus stays.
    // Not under weston, whose synthetic pointer reaches override-redirect X
    // windows unreliably (and lands against their old place while it moves them).
    if (!onWayland()) {
        const QPoint grab = panel->geometry().topLeft() + QPoint(panel->width() / 2, 6);
        const QPoint before = panel->position();
        const auto at = [&](QPoint offset) {
            return QStringList{QString::number(grab.x() + offset.x()), QString::number(grab.y() + offset.y())};
        };
        TestDisplay::pointer(QStringList{"mousemove"} + at({0, 0}) + QStringList{"mousedown", "1"});
        TestDisplay::pointer(QStringList{"mousemove"} + at({-100, 60}));
        TestDisplay::pointer(QStringList{"mousemove"} + at({-200, 120}) + QStringList{"mouseup", "1"});
        ASSERT_TRUE(eventually([&] { return panel->position() == before + QPoint(-200, 120); }))
            << "at " << panel->position().x() << "," << panel->position().y();
        EXPECT_EQ(TestDisplay::focusedWindow(), QString::number(call.winId())) << "moving takes no focus";
        EXPECT_EQ(prompt().kind(), AppModel::PromptKind::CallStarted) << "a drag is no answer";
        screenshot(QStringLiteral("prompt-moved"), [&] { return panel->geometry(); });
    }

    // Record, with the real pointer: the recording starts, the panel goes, the focus stays.
    auto *record = QmlScene::find(view, QStringLiteral("recordButton"));
    ASSERT_NE(record, nullptr);
    // Weston routes synthetic presses to override-redirect X windows only now
    // and then; there the button is pressed through its signal.
    if (onWayland())
        QMetaObject::invokeMethod(record, "clicked");
    else
        click(centreOf(record));
    ASSERT_TRUE(eventually([&] { return recording(); }));
    ASSERT_TRUE(eventually([&] { return shell.promptPanel()->window() == nullptr; }));
    EXPECT_EQ(TestDisplay::focusedWindow(), QString::number(call.winId()));
    model->stopRecording();
}

// Every question as the user sees it, light and dark, English and German.
TEST_F(ShellTest, PromptPanelShowsEachQuestion)
{
    launch(false);
    ShellScenes &shell = startShell();
    Palette::shared()->setScheme(&scheme);
    struct Case
    {
        QString name;
        AppModel::Prompt prompt;
        QString title;
        QString message;
    };
    const QList<Case> cases{
        {"call-started-teams", AppModel::Prompt::callStarted(CallApp::teams), "Microsoft Teams meeting detected", ""},
        {"call-started-chrome", AppModel::Prompt::callStarted(CallApp::chrome), "Call in Google Chrome detected", ""},
        {"call-ended-safari", AppModel::Prompt::callEnded(CallApp::safari), "The Safari call seems to have ended", ""},
        {"still-in-meeting-away", AppModel::Prompt::stillInMeeting(StillInMeetingCheck::Reason::away),
         "Are you still in a meeting?", "for 5 minutes"},
        {"still-in-meeting-no-speech", AppModel::Prompt::stillInMeeting(StillInMeetingCheck::Reason::noSpeech),
         "Are you still in a meeting?", "for 10 minutes"},
    };
    for (const Case &c : cases) {
        model->setPrompt(c.prompt);
        RootWindow *panel = shell.promptPanel()->window();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(eventually([&] { return panel->isExposed(); }));
        QQuickItem *view = panel->view();
        EXPECT_EQ(QmlScene::find(view, "promptTitle")->property("text").toString(), c.title) << qPrintable(c.name);
        EXPECT_TRUE(QmlScene::find(view, "promptMessage")->property("text").toString().contains(c.message));
        EXPECT_EQ(panel->geometry().top(), QGuiApplication::primaryScreen()->availableGeometry().top() + 12);
        for (const bool dark : {false, true}) {
            scheme.setDark(dark);
            for (const char *language : {"en", "de"}) {
                L10n::shared()->setPreference(QLatin1String(language));
                screenshot(
                    QStringLiteral("prompt-%1-%2-%3").arg(c.name, dark ? "dark" : "light", QLatin1String(language)),
                    [&] { return panel->geometry(); });
            }
        }
        L10n::shared()->setPreference(QStringLiteral("en"));
        scheme.setDark(false);
    }
    // No question: the panel goes.
    model->setPrompt(AppModel::Prompt::none());
    EXPECT_EQ(shell.promptPanel()->window(), nullptr);
}

TEST_F(ShellTest, ToastShowsAtTheTopCentreAndGoes)
{
    launch(false);
    ShellScenes &shell = startShell();
    Palette::shared()->setScheme(&scheme);
    EXPECT_EQ(shell.toastWindow()->window(), nullptr) << "no window before the first toast";

    model->toast()->show(QStringLiteral("Recording started"), QStringLiteral("record.circle"), false);
    RootWindow *window = shell.toastWindow()->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(eventually([&] { return window->isExposed(); }));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(window->geometry().center().x() - available.center().x()), 1);
    EXPECT_EQ(window->geometry().top(), available.top() + 12);
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowTransparentForInput)) << "clicks pass through";
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    screenshot(QStringLiteral("toast-light"), [&] { return window->geometry(); });
    scheme.setDark(true);
    screenshot(QStringLiteral("toast-dark"), [&] { return window->geometry(); });
    scheme.setDark(false);

    advance(2000ms);
    ASSERT_TRUE(eventually([&] { return !window->isVisible(); }));

    // An error stays 4 s; a long text wraps and the capsule grows downwards.
    model->toast()->show(QStringLiteral("The recording couldn't start: no microphone is available on this computer."),
                         QStringLiteral("exclamationmark.triangle"), true);
    ASSERT_TRUE(eventually([&] { return window->isExposed(); }));
    EXPECT_LE(window->width(), 320 + 32);
    EXPECT_EQ(window->geometry().top(), available.top() + 12);
    screenshot(QStringLiteral("toast-error"), [&] { return window->geometry(); });
    advance(2000ms);
    QTest::qWait(400);
    EXPECT_TRUE(window->isVisible());
    advance(2000ms);
    ASSERT_TRUE(eventually([&] { return !window->isVisible(); }));
}

TEST_F(ShellTest, SigtermDuringARecordingKeepsTheWholeRecording)
{
    launch();
    model->startRecording(QString());
    ASSERT_TRUE(eventually([&] { return recording(); }));
    const QUuid id = model->recorder()->recordingId();
    // Some audio in the first chunk's file before the signal comes.
    const QDir folder(RecordingFolder::path(model->uploads()->root(), id));
    ASSERT_TRUE(eventually([&] {
        const QFileInfoList files = folder.entryInfoList({QStringLiteral("take-0-0.aac*")}, QDir::Files);
        return !files.isEmpty() && files.first().size() > 0;
    }));

    GracefulQuit quit(model.get());
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &quit, &GracefulQuit::onSignal);
    QSignalSpy finished(&quit, &GracefulQuit::finished);
    QElapsedTimer elapsed;
    elapsed.start();
    ::raise(SIGTERM);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_EQ(model->recorder()->state(), MeetingRecorder::State::idle);
    const auto kept = model->uploads()->recording(id);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->finished) << "handed to the upload queue as finished";
    EXPECT_FALSE(UploadQueue::chunkFiles(id).isEmpty()
                 && QDir(model->uploads()->root() + "/" + id.toString(QUuid::WithoutBraces).toUpper()).isEmpty());
}

// The single instance on a private bus, and the command line of a second process.
class SingleInstanceTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus.waitForReadyRead(5000));
        address = QString::fromLatin1(bus.readLine()).trimmed();
    }
    void TearDown() override
    {
        ShellTest::TearDown();
        bus.terminate();
        bus.waitForFinished(3000);
    }

    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(address, name); }

    // Runs the app's program as a second process on the private bus.
    int runSecond(const QStringList &arguments, QString *errors = nullptr)
    {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(BREVANTO_EXECUTABLE), arguments);
        if (!eventually([&] { return second.state() == QProcess::NotRunning; }, 15000))
            return -1;
        if (errors)
            *errors = QString::fromLocal8Bit(second.readAllStandardError());
        return second.exitCode();
    }

    QProcess bus;
    QString address;
};

TEST_F(SingleInstanceTest, OneInstancePerUserAnswersASecondLaunch)
{
    SingleInstance first(connect(QStringLiteral("first")));
    ASSERT_EQ(first.claim(), SingleInstance::Claim::Primary);
    {
        SingleInstance second(connect(QStringLiteral("second")));
        EXPECT_EQ(second.claim(), SingleInstance::Claim::AlreadyRunning);
    }

    QSignalSpy activate(&first, &SingleInstance::activateRequested);
    QString errors;
    EXPECT_EQ(runSecond({}, &errors), 0) << qPrintable(errors);
    EXPECT_EQ(activate.count(), 1);
}

// Another program of the user must not start recording the room, or bring the
// app forward, while the screen is locked.
TEST_F(SingleInstanceTest, ASecondLaunchAndTheToggleAreRefusedWhileTheScreenIsLocked)
{
    FakeUserPresence presence;
    presence.locked = true;
    SingleInstance first(connect(QStringLiteral("first")), &presence);
    ASSERT_EQ(first.claim(), SingleInstance::Claim::Primary);
    QSignalSpy activate(&first, &SingleInstance::activateRequested);
    QSignalSpy toggle(&first, &SingleInstance::toggleRecordingRequested);

    QString errors;
    EXPECT_EQ(runSecond({"--toggle-recording"}, &errors), 1);
    EXPECT_TRUE(errors.contains("Unlock your screen")) << qPrintable(errors);
    EXPECT_EQ(runSecond({}, &errors), 1) << qPrintable(errors);
    EXPECT_EQ(activate.count(), 0);
    EXPECT_EQ(toggle.count(), 0);

    presence.locked = false;
    EXPECT_EQ(runSecond({"--toggle-recording"}, &errors), 0) << qPrintable(errors);
    EXPECT_EQ(toggle.count(), 1);
}

TEST_F(SingleInstanceTest, ToggleRecordingCommandStartsAndStopsInTheRunningApp)
{
    QString errors;
    EXPECT_NE(runSecond({"--toggle-recording"}, &errors), 0);
    EXPECT_TRUE(errors.contains("not running")) << qPrintable(errors);

    launch();
    SingleInstance instance(connect(QStringLiteral("app")));
    ASSERT_EQ(instance.claim(), SingleInstance::Claim::Primary);
    QObject::connect(&instance, &SingleInstance::toggleRecordingRequested, model.get(),
                     &AppModel::toggleRecordingFromShortcut);
    EXPECT_EQ(runSecond({"--toggle-recording"}, &errors), 0) << qPrintable(errors);
    ASSERT_TRUE(eventually([&] { return recording(); }));
    EXPECT_EQ(runSecond({"--toggle-recording"}, &errors), 0) << qPrintable(errors);
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == MeetingRecorder::State::idle; }));
}
