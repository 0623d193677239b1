// The menu window with the real coordinator, against the stand-in service and
// the private sound daemon: one test per content, each saved as screenshots
// (light and dark, English and German) to look at.
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QQuickItem>
#include <QTemporaryDir>

#include "AppFixture.h"
#include "app/Updater.h"
#include "service/Palette.h"
#include "support/FakeColorScheme.h"
#include "support/QmlScene.h"
#include "support/StandInCallApp.h"
#include "uploads/RecordingFolder.h"

namespace {

// An update source whose first look finds an update already downloaded; it
// never installs one.
class DownloadedUpdate final : public UpdateBackend
{
public:
    Availability availability() const override { return Availability::available; }
    QString installPath() const override { return QStringLiteral("/home/u/Applications/Brevanto.AppImage"); }
    QCoro::Task<std::optional<Downloaded>> fetch(QSet<QString>) override
    {
        Downloaded update;
        update.release.version = QStringLiteral("9.9.9");
        update.release.build = QStringLiteral("999");
        co_return update;
    }
    void install(const Downloaded &) override {}
};

class MenuWindow : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        m_light = QGuiApplication::palette();
        Palette::shared()->setScheme(&desktop);
        UserDefaults::setValue(QStringLiteral("permissionsOnboarded"), true);
    }

    void TearDown() override
    {
        closes.reset();
        scene.reset();
        look(false, QStringLiteral("en"));
        Palette::shared()->setScheme(nullptr);
        AppTest::TearDown();
    }

    // The coordinator without waiting for the session to settle.
    AppModel &build(bool signedIn, Updater *updater = nullptr)
    {
        if (signedIn)
            tokens->token = standin.issueSession(QStringLiteral("u1")).refreshToken;
        else
            tokens->token.reset();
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
        deps.permissions = permissionSystem.backend();
        deps.updater = updater;
        model = std::make_unique<AppModel>(std::move(deps));
        return *model;
    }

    AppModel &open(bool signedIn = true, Updater *updater = nullptr)
    {
        build(signedIn, updater);
        EXPECT_TRUE(eventually([&] { return model->auth()->phaseKind() != AuthStore::PhaseKind::Loading; }));
        settle();
        EXPECT_TRUE(show());
        return *model;
    }

    // The window as the shell hosts it: the content at its own size, opened.
    QQuickItem *show()
    {
        scene = std::make_unique<QmlScene>(QSize(320, 600));
        menu = scene->load(R"(
            import QtQuick
            import Brevanto
            MenuContent {}
        )",
                           {{QStringLiteral("model"), QVariant::fromValue(model.get())}});
        if (!menu)
            return nullptr;
        closes = std::make_unique<QSignalSpy>(menu, SIGNAL(closeRequested()));
        fit();
        scene->grab(QStringLiteral("unused"));
        QMetaObject::invokeMethod(menu, "opened");
        settle();
        return menu;
    }

    void fit()
    {
        settle();
        const int height = int(std::ceil(menu->implicitHeight()));
        scene->window().resize(320, std::min(height, 1000));
        menu->setHeight(std::min(height, 1000));
        settle();
    }

    QQuickItem *item(const QString &name) const { return QmlScene::find(menu, name); }
    bool shows(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible() && found->height() > 0;
    }
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_TRUE(target && target->isVisible()) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&scene->window(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }

    void look(bool dark, const QString &language)
    {
        desktop.setDark(dark);
        if (dark) {
            QPalette palette(QColor(0x3C, 0x3C, 0x3C), QColor(0x26, 0x26, 0x28));
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                palette.setColor(role, QColor(0xEE, 0xEE, 0xEE));
            palette.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
            QGuiApplication::setPalette(palette);
        } else {
            QGuiApplication::setPalette(m_light);
        }
        if (scene)
            scene->window().setColor(dark ? QColor(0x26, 0x26, 0x28) : QColor(Qt::white));
        L10n::shared()->setPreference(language);
    }

    // Light and dark, English and German, under build/screenshots/menu/.
    void screenshots(const QString &state)
    {
        const QString dir = QStringLiteral(BREVANTO_SCREENSHOT_DIR "/menu");
        QDir().mkpath(dir);
        // The pointer rests in a corner, so no tooltip of the last click shows.
        QTest::mouseMove(&scene->window(), QPoint(2, 2));
        for (bool dark : {false, true}) {
            for (const QString &language : {QStringLiteral("en"), QStringLiteral("de")}) {
                look(dark, language);
                fit();
                // Icons in a new colour are drawn anew; wait for them.
                EXPECT_TRUE(eventually([&] { return imagesReady(menu); }));
                QTest::qWait(150); // the meters' bars glide for 100 ms
                // A frame lays the window out; fit again when that changed its height.
                QImage image = scene->window().grabWindow();
                for (int i = 0; i < 3 && std::ceil(menu->implicitHeight()) != menu->height(); ++i) {
                    fit();
                    image = scene->window().grabWindow();
                }
                EXPECT_FALSE(image.isNull());
                image.save(QStringLiteral("%1/%2-%3-%4.png").arg(dir, state, dark ? "dark" : "light", language));
            }
        }
        look(false, QStringLiteral("en"));
        fit();
    }

    static bool imagesReady(QQuickItem *item)
    {
        if (item->inherits("QQuickImage") && !item->property("source").toUrl().isEmpty()
            && item->property("status").toInt() == 2 /* Loading */)
            return false;
        const auto children = item->childItems();
        return std::all_of(children.begin(), children.end(), [](QQuickItem *child) { return imagesReady(child); });
    }

    // A recording kept from an earlier run, loaded when the coordinator starts.
    QUuid keep(const QString &title, int files, int uploaded, std::optional<QString> failure = std::nullopt,
               std::optional<QString> meetingId = std::nullopt, int minutesAgo = 10)
    {
        LocalRecording r;
        r.id = QUuid::createUuid();
        r.userId = QStringLiteral("u1");
        r.title = title;
        r.titleSource = QStringLiteral("default");
        r.language = QStringLiteral("auto");
        r.createdAt = clock.wallNow().addSecs(-60 * minutesAgo);
        r.finished = true;
        r.durationMs = 10000 * files;
        r.failure = failure;
        r.meetingId = meetingId;
        for (int i = 0; i < uploaded; ++i)
            r.uploaded.insert(LocalRecording::chunkKey(0, i));
        const QString folder = RecordingFolder::path(root.path(), r.id);
        QDir().mkpath(folder);
        for (int i = 0; i < files; ++i) {
            QFile file(folder + u'/' + ChunkFile::fileName(0, i));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(64, 'a'));
        }
        EXPECT_TRUE(r.save(root.path()));
        return r.id;
    }

    FakeColorScheme desktop;
    QPalette m_light;
    std::unique_ptr<QmlScene> scene;
    // Outlives the scene and the coordinator that point to it.
    DownloadedUpdate updateBackend;
    std::unique_ptr<Updater> updater;
    QQuickItem *menu = nullptr;
    std::unique_ptr<QSignalSpy> closes;
};

// A tone into the daemon's microphone and another into its speaker.
struct Tones
{
    QTemporaryDir dir;
    QProcess microphone;
    QProcess speaker;
    Tones()
    {
        StandInCallApp::writeTone(dir.filePath("mic.wav"), 440, 60);
        StandInCallApp::writeTone(dir.filePath("call.wav"), 880, 60);
        microphone.start("paplay", {"--latency-msec=40", "-d", "micfeed", dir.filePath("mic.wav")});
        speaker.start("paplay", {"--latency-msec=40", "-d", "speaker", dir.filePath("call.wav")});
    }
    ~Tones()
    {
        for (QProcess *p : {&microphone, &speaker}) {
            p->kill();
            p->waitForFinished();
        }
    }
};

double loudest(QQuickItem *meter)
{
    double top = 0;
    for (const QVariant &v : meter->property("history").toList())
        top = std::max(top, v.toDouble());
    return top;
}

} // namespace

TEST_F(MenuWindow, Loading)
{
    standin.addFault(StandinFault::slow("POST", "/v1/auth/refresh", 4000ms));
    build(true);
    show();
    ASSERT_EQ(model->auth()->phaseKind(), AuthStore::PhaseKind::Loading);
    EXPECT_TRUE(shows("loadingContent"));
    EXPECT_EQ(menu->width(), 320);
    EXPECT_FALSE(shows("openWebApp"));
    EXPECT_FALSE(shows("feedbackButton"));
    EXPECT_TRUE(shows("settingsButton"));
    EXPECT_TRUE(shows("quitButton"));
    screenshots("loading");
}

TEST_F(MenuWindow, SignedOut)
{
    keep("Kept from before", 2, 1);
    open(false);
    EXPECT_TRUE(shows("signInCard"));
    EXPECT_FALSE(shows("uploadsSection"));
    EXPECT_FALSE(shows("openWebApp"));
    EXPECT_FALSE(shows("feedbackButton"));
    screenshots("signed-out");

    // The card closes the menu and brings the setup window.
    click("setupCardButton");
    EXPECT_EQ(closes->size(), 1);
    EXPECT_TRUE(model->setupWindow()->property("isOpen").toBool());

    // Escape closes the menu too.
    QTest::keyClick(&scene->window(), Qt::Key_Escape);
    EXPECT_EQ(closes->size(), 2);
}

TEST_F(MenuWindow, ClosedBeta)
{
    standin.addUser({.id = "u1",
                     .email = "ada@example.com",
                     .username = "ada",
                     .displayName = "Ada",
                     .access = "requested",
                     .password = "secret-1"});
    open();
    EXPECT_TRUE(shows("betaContent"));
    EXPECT_TRUE(shows("openWebApp"));
    EXPECT_FALSE(shows("feedbackButton"));
    EXPECT_FALSE(shows("uploadsSection"));
    screenshots("beta");
}

TEST_F(MenuWindow, Terms)
{
    standin.addUser({.id = "u1",
                     .email = "ada@example.com",
                     .username = "ada",
                     .displayName = "Ada",
                     .termsAccepted = false,
                     .password = "secret-1"});
    open();
    EXPECT_TRUE(shows("termsContent"));
    EXPECT_TRUE(shows("openWebApp"));
    EXPECT_FALSE(shows("feedbackButton"));
    screenshots("terms");
}

// No call: one "Record" button with its explanation; the finish-setup card while
// the setup was skipped. A calendar refresh starts when the menu opens, once.
TEST_F(MenuWindow, IdleWithoutCall)
{
    UserDefaults::remove(QStringLiteral("permissionsOnboarded"));
    standin.addFault(StandinFault::slow("GET", "/v1/calendar/providers", 1500ms, -1));
    open();
    EXPECT_TRUE(shows("finishSetupCard"));
    EXPECT_TRUE(shows("recordAll"));
    EXPECT_TRUE(shows("recordAllExplanation"));
    EXPECT_FALSE(shows("recordAllInstead"));
    EXPECT_TRUE(shows("feedbackButton"));
    EXPECT_TRUE(item("quitButton")->isEnabled());

    // Each opening refreshes the calendars, unless a refresh is under way.
    auto providerRequests = [&] {
        const auto log = standin.requests();
        return std::count_if(log.begin(), log.end(),
                             [](const auto &r) { return r.path() == "/v1/calendar/providers"; });
    };
    ASSERT_TRUE(eventually([&] { return !model->calendar()->isRefreshing(); }));
    const auto before = providerRequests();
    QMetaObject::invokeMethod(menu, "opened");
    EXPECT_TRUE(model->calendar()->isRefreshing());
    QMetaObject::invokeMethod(menu, "opened");
    ASSERT_TRUE(eventually([&] { return !model->calendar()->isRefreshing(); }));
    EXPECT_EQ(providerRequests(), before + 1);
    screenshots("idle-setup-card");

    model->permissions()->setOnboarded(true);
    settle();
    EXPECT_FALSE(shows("finishSetupCard"));
    // Without a calendar the event picker is hidden and leaves no blank:
    // the language follows the note at the column's own spacing.
    QQuickItem *note = item("disclosureNote");
    EXPECT_FALSE(shows("idleEventPicker"));
    EXPECT_EQ(item("idleLanguagePicker")->y() - (note->y() + note->height()), 12);
    screenshots("idle");
}

// Zoom and (with its detection on) Chrome in a call: a button each, then "Record all audio instead".
TEST_F(MenuWindow, IdleWithDetectedCalls)
{
    UserDefaults::setValue(QStringLiteral("detect.chrome"), true);
    open();
    takeMicrophone(CallApp::zoom);
    takeMicrophone(CallApp::chrome);
    advance(12s);
    ASSERT_EQ(model->detectedCalls().size(), 2);
    model->setPrompt(AppModel::Prompt::none()); // the question panel is not part of this window
    settle();
    fit();
    EXPECT_EQ(text("record_zoom"), "Record Zoom meeting");
    EXPECT_EQ(text("record_chrome"), "Record call in Google Chrome");
    EXPECT_TRUE(shows("recordAllInstead"));
    EXPECT_FALSE(shows("recordAll"));
    screenshots("idle-calls");
}

// A recording of all audio with tones on both sources: the clock runs, both meters
// move; Pause silences the meters and offers Resume; Stop ends it, and the quit
// button is off meanwhile.
TEST_F(MenuWindow, Recording)
{
    Tones tones;
    open();
    click("recordAll");
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == MeetingRecorder::State::recording; }, 10000));
    settle();
    fit();
    EXPECT_TRUE(shows("recordingSection"));
    EXPECT_FALSE(shows("idleSection"));
    EXPECT_FALSE(item("quitButton")->isEnabled());
    EXPECT_EQ(text("recordingSubtitle"), "Recording you and this computer's audio");
    EXPECT_EQ(item("systemLabel")->property("text").toString(), "This computer");

    advance(75s, 250ms);
    EXPECT_EQ(text("clock"), "1:15");
    EXPECT_TRUE(
        eventually([&] { return loudest(item("microphoneMeter")) > 0.1 && loudest(item("systemMeter")) > 0.1; }));
    EXPECT_TRUE(shows("uploadStatus"));
    screenshots("recording");

    click("pauseButton");
    ASSERT_EQ(model->recorder()->state(), MeetingRecorder::State::paused);
    EXPECT_EQ(text("recordingSubtitle"), "Paused");
    EXPECT_EQ(text("pauseButton"), "Resume");
    EXPECT_EQ(item("microphoneMeter")->property("level").toDouble(), 0);
    EXPECT_EQ(loudest(item("microphoneMeter")), 0);
    EXPECT_EQ(loudest(item("systemMeter")), 0);
    screenshots("recording-paused");

    click("pauseButton");
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == MeetingRecorder::State::recording; }, 10000));
    click("stopButton");
    EXPECT_EQ(model->recorder()->state(), MeetingRecorder::State::idle);
    settle();
    EXPECT_TRUE(shows("idleSection"));
    EXPECT_TRUE(item("quitButton")->isEnabled());
}

// The three-hour stop leaves its notice above the buttons until the next start.
TEST_F(MenuWindow, AutomaticStopNotice)
{
    Tones tones;
    open();
    click("recordAll");
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == MeetingRecorder::State::recording; }, 10000));
    model->handleMaxDuration();
    settle();
    fit();
    EXPECT_TRUE(shows("autoStopNotice"));
    EXPECT_FALSE(text("autoStopNotice").isEmpty());
    screenshots("auto-stop");
}

// Nothing comes from the microphone: the notice names the fix, and its button
// closes the menu and asks for the settings.
TEST_F(MenuWindow, SilentMicrophone)
{
    open();
    click("recordAll");
    ASSERT_TRUE(eventually([&] { return model->recorder()->state() == MeetingRecorder::State::recording; }, 10000));
    ASSERT_TRUE(eventually([&] { return model->recorder()->microphoneSilent(); }, 15000));
    settle();
    fit();
    EXPECT_TRUE(shows("microphoneSilentNotice"));
    screenshots("recording-silent-microphone");

    QSignalSpy settings(menu, SIGNAL(openSettingsRequested()));
    click("chooseMicrophone");
    EXPECT_EQ(settings.size(), 1);
    EXPECT_EQ(closes->size(), 1);
    model->stopRecording();
}

// Two recordings of this user uploading (the older first) and none of another user's.
TEST_F(MenuWindow, UploadsInProgress)
{
    keep("Weekly planning", 12, 5, std::nullopt, std::nullopt, 30);
    keep("Design review", 3, 0, std::nullopt, std::nullopt, 20);
    network.set({.satisfied = false});
    open();
    EXPECT_TRUE(shows("uploadsSection"));
    EXPECT_TRUE(shows("uploadRow_Weekly planning"));
    EXPECT_TRUE(shows("uploadRow_Design review"));
    EXPECT_TRUE(shows("networkLine"));
    EXPECT_FALSE(shows("retryButton"));
    screenshots("uploads");

    // A host with less room than the content gets a scrolling content above the footer.
    menu->setHeight(menu->implicitHeight() - 120);
    settle();
    QQuickItem *footer = item("footer");
    EXPECT_EQ(footer->y() + footer->height(), menu->height());
    EXPECT_TRUE(item("menuScroll")->property("interactive").toBool());

    // Every control is reached with Tab.
    QMetaObject::invokeMethod(menu, "opened");
    QStringList reached;
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(&scene->window(), Qt::Key_Tab);
        if (QQuickItem *focused = scene->window().activeFocusItem())
            reached << focused->objectName();
    }
    EXPECT_TRUE(reached.contains("recordAll"));
    EXPECT_TRUE(reached.contains("settingsButton"));
    EXPECT_TRUE(reached.contains("quitButton"));
}

// A failed upload: Retry, and Discard only after its confirmation.
TEST_F(MenuWindow, FailedUploadRetryAndDiscard)
{
    keep("Board meeting", 2, 0, QStringLiteral("Parts of this recording are missing and couldn't be uploaded."),
         std::nullopt, 20);
    keep("Stand-up", 1, 0, QStringLiteral("The last part of this recording couldn't be saved yet. Click Retry."));
    network.set({.satisfied = false});
    open();
    EXPECT_TRUE(shows("retryButton"));
    EXPECT_TRUE(shows("discardButton"));
    screenshots("upload-failed");

    click("discardButton");
    EXPECT_TRUE(shows("discardConfirmation"));
    EXPECT_FALSE(shows("retryButton"));
    screenshots("upload-discard-confirm");
    click("cancelDiscardButton");
    EXPECT_FALSE(shows("discardConfirmation"));
    EXPECT_EQ(model->uploads()->visibleRecordings().size(), 2);

    click("discardButton");
    click("confirmDiscardButton");
    EXPECT_TRUE(eventually([&] { return model->uploads()->visibleRecordings().size() == 1; }));
    settle();
    EXPECT_FALSE(shows("uploadRow_Board meeting"));

    // Retry takes the failure away; the row is back to its progress.
    click("retryButton");
    EXPECT_FALSE(model->uploads()->visibleRecordings().first().failure.has_value());
    EXPECT_FALSE(shows("retryButton"));
    EXPECT_TRUE(shows("uploadProgress"));
}

// A downloaded update waits for the call that holds the microphone.
TEST_F(MenuWindow, UpdateWaiting)
{
    Updater::Dependencies deps;
    deps.backend = &updateBackend;
    deps.clock = &clock;
    deps.presence = &presence;
    // The user is at the machine all along: the update waits.
    deps.appInForeground = [] { return true; };
    deps.showMoveNotice = [] {};
    updater = std::make_unique<Updater>(std::move(deps));
    updater->start();
    ASSERT_TRUE(eventually([&] { return updater->updateWaiting(); }));
    open(true, updater.get());
    EXPECT_FALSE(shows("updateWaitingRow"));
    takeMicrophone(CallApp::zoom);
    advance(6s);
    model->setPrompt(AppModel::Prompt::none());
    settle();
    fit();
    EXPECT_TRUE(shows("updateWaitingRow"));
    EXPECT_EQ(item("updateWaitingRow")->property("text").toString(), "The update installs after the call.");
    screenshots("update-waiting");
}
