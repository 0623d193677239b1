/*
 * Tests the update section of the settings in QML against a real Updater whose backend, clock,
 * user presence and restart are replaced by test doubles. show() builds the chain from
 * ScriptedBackend through Updater to the loaded section; a test then scripts an answer, presses a
 * control through its signal, advances the clock and reads back the text and visibility the user
 * would get. Time moves only through clock.advance(), so a look for updates stays pending until
 * the test lets its second pass. Palette, language, application palette and the stored channel
 * preference are process-wide, so SetUp and TearDown put them back between tests.
 */
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include "app/Updater.h"
#include "platform/UserDefaults.h"
#include "service/L10n.h"
#include "service/Palette.h"
#include "support/FakeColorScheme.h"
#include "support/FakeUserPresence.h"
#include "support/ManualClock.h"
#include "support/QmlScene.h"

using namespace std::chrono_literals;

namespace {

// A backend whose answers the test scripts; a look for updates lasts one
// second on the test's clock.
class ScriptedBackend final : public UpdateBackend
{
public:
    // Keeps a reference to the clock, which must outlive the backend.
    ScriptedBackend(Availability availability, ManualClock &clock) : m_availability(availability), m_clock(clock) {}
    Availability availability() const override { return m_availability; }
    QString installPath() const override { return QStringLiteral("/home/u/Applications/Brevanto.AppImage"); }
    // The set passed in is ignored, so the script alone decides the answer. The result is picked
    // after the sleep: a change to failure or offer while the look is pending still counts.
    QCoro::Task<std::optional<Downloaded>> fetch(QSet<QString>) override
    {
        co_await m_clock.sleep(1s);
        if (failure)
            throw *failure;
        // Reached only without a failure, so a set failure hides an offer. An empty offer means
        // that nothing new was found.
        co_return offer;
    }
    void install(const Downloaded &) override { ++installs; }

    // Neither field is used up by a fetch: each later look gets the same answer until the test
    // changes it.
    std::optional<Downloaded> offer;
    std::optional<UpdateError> failure;
    int installs = 0;

private:
    Availability m_availability;
    ManualClock &m_clock;
};

// Holds the doubles and the section under test, and reads the section through its named QML items.
class UpdateSectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A channel choice left in the settings would show the switch without Alt and break the
        // tests that expect it hidden.
        UserDefaults::updateBleedingEdge().remove();
        // A folder already given in the environment wins over the one built in.
        if (qEnvironmentVariableIsEmpty("BREVANTO_GRAB_DIR"))
            qputenv("BREVANTO_GRAB_DIR", SCREENSHOT_DIR);
        Palette::shared()->setScheme(&desktop);
    }
    void TearDown() override
    {
        // Runs while the scheme is still set. The shared Palette must then let go of desktop,
        // which is a member and dies with the fixture.
        setLook(false, QStringLiteral("en"));
        Palette::shared()->setScheme(nullptr);
    }

    // Builds a fresh backend, updater and section for the given availability. It can be called
    // again within a test; the stored channel preference carries over, as only SetUp clears it.
    QQuickItem *show(UpdateBackend::Availability availability)
    {
        if (section)
            section->setVisible(false); // the section of an earlier case
        backend = std::make_unique<ScriptedBackend>(availability, clock);
        Updater::Dependencies deps;
        deps.backend = backend.get();
        deps.clock = &clock;
        deps.presence = &presence;
        // Only counts, so the test process keeps running when an update is installed.
        deps.restart = [this](const QString &) { ++restarts; };
        deps.appInForeground = [] { return true; };
        deps.showMoveNotice = [] {};
        updater = std::make_unique<Updater>(std::move(deps));
        // Reads the member at each call, so a test changes the hold by assigning to it and then
        // calling refreshHold().
        updater->setHold([this] { return hold; });
        updater->start();
        // Matches the one second that fetch() sleeps, so a look begun by start() is over before
        // the section loads.
        clock.advance(1s); // the look at start finds nothing
        section = scene.load("import Brevanto\nUpdateSection { width: 440 }",
                             {{"updater", QVariant::fromValue(updater.get())}});
        return section;
    }

    // Gives an empty string for a hidden line, so a check against "" does not tell a hidden line
    // from a visible one without text.
    QString status() const
    {
        QQuickItem *line = QmlScene::find(section, QStringLiteral("statusLine"));
        return line->isVisible() ? line->property("text").toString() : QString();
    }
    QQuickItem *button() const { return QmlScene::find(section, QStringLiteral("updateButton")); }
    QString buttonText() const { return button()->isVisible() ? button()->property("text").toString() : QString(); }
    bool switchShown() const { return QmlScene::find(section, QStringLiteral("bleedingEdgeSwitch"))->isVisible(); }

    // Switches every source of the look together: the scheme behind Palette, the application's
    // QPalette, the window's background and the language.
    void setLook(bool dark, const QString &language)
    {
        desktop.setDark(dark);
        QPalette palette;
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x2A, 0x2A, 0x2A));
            palette.setColor(QPalette::Button, QColor(0x44, 0x44, 0x44));
            palette.setColor(QPalette::Base, QColor(0x33, 0x33, 0x33));
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                palette.setColor(role, QColor(0xEE, 0xEE, 0xEE));
            palette.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
            // Has to follow the loop above: setColor without a group writes all groups, the
            // disabled one included, and would overwrite this grey.
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
        } else {
            palette.setColor(QPalette::Window, QColor(0xEC, 0xEC, 0xEC));
            palette.setColor(QPalette::Base, Qt::white);
        }
        QGuiApplication::setPalette(palette);
        scene.window().setColor(palette.color(QPalette::Window));
        L10n::shared()->setPreference(language);
    }

    // The section in light and dark, English and German, under build/screenshots/updates.
    void grabAll(const QString &name)
    {
        for (bool dark : {false, true}) {
            for (const QString &language : {QStringLiteral("en"), QStringLiteral("de")}) {
                setLook(dark, language);
                // Lets the new language and colours reach the layout before its height is read.
                QCoreApplication::processEvents();
                // Leaves 12 pixels above and below, at least 80 in all: an implicit height of 40
                // gives 64 and so 80, one of 100 gives 124. The width of 464 is likewise 440 plus
                // two margins of 12.
                const int height = int(std::max(section->implicitHeight() + 24, 80.0));
                section->setPosition({12, 12});
                scene.window().resize(464, height);
                QCoreApplication::processEvents();
                scene.grab(name + (dark ? QStringLiteral("-dark-") : QStringLiteral("-light-")) + language);
            }
        }
        // Callers go on comparing English texts after a grab.
        setLook(false, QStringLiteral("en"));
    }

    // Sends a full press and release straight to the window, so neither keyboard focus nor a real
    // key is needed. Both are handled before this returns.
    void pressAlt()
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        QCoreApplication::sendEvent(&scene.window(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
        QCoreApplication::sendEvent(&scene.window(), &release);
    }

    // Emits the signal directly, which works on a disabled button too; whether the user could
    // press it has to be checked through isEnabled().
    void click(QQuickItem *item) { QMetaObject::invokeMethod(item, "clicked"); }

    // Members are destroyed from the bottom up: the scene goes before the updater it shows, the
    // updater before its backend, and the clock last.
    ManualClock clock;
    FakeUserPresence presence;
    FakeColorScheme desktop;
    std::optional<UpdateHold> hold;
    int restarts = 0;
    std::unique_ptr<ScriptedBackend> backend;
    std::unique_ptr<Updater> updater;
    QmlScene scene{{464, 160}};
    QQuickItem *section = nullptr;
};

// Version and build give the "1.5.0 (412)" in the status line. The path is never opened, since the
// scripted install() only counts.
UpdateBackend::Downloaded offer()
{
    Release release;
    release.version = QStringLiteral("1.5.0");
    release.build = QStringLiteral("412");
    return {release, QStringLiteral("/tmp/staged")};
}

TEST_F(UpdateSectionTest, TheStatusLineFollowsTheUpdater)
{
    ASSERT_TRUE(show(UpdateBackend::Availability::available));
    EXPECT_EQ(buttonText(), "Check for updates…");
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(switchShown()) << "the early channel hides until Alt is held";
    grabAll(QStringLiteral("idle"));

    click(button());
    EXPECT_EQ(status(), "Checking for updates…");
    EXPECT_FALSE(button()->isEnabled());
    grabAll(QStringLiteral("checking"));
    clock.advance(1s);
    EXPECT_EQ(status(), "Brevanto is up to date.");
    grabAll(QStringLiteral("up-to-date"));
    clock.advance(15s);
    EXPECT_EQ(status(), "") << "a result shows for 15 seconds";

    backend->failure = UpdateError(UpdateError::Kind::network, QStringLiteral("offline"));
    click(button());
    clock.advance(1s);
    EXPECT_EQ(status(), "Couldn't check for updates. Brevanto tries again later.");
    grabAll(QStringLiteral("failed"));

    backend->failure = UpdateError(UpdateError::Kind::badSignature, QStringLiteral("bad"));
    click(button());
    clock.advance(1s);
    EXPECT_EQ(status(), "The downloaded update failed its safety checks and was not installed.");
    grabAll(QStringLiteral("refused"));

    // Downloaded during a call, then during a recording, then free to install.
    backend->failure.reset();
    // Works only because the failure was reset first; fetch() would throw it otherwise.
    backend->offer = offer();
    hold = UpdateHold::Call;
    click(button());
    clock.advance(1s);
    updater->refreshHold();
    EXPECT_EQ(status(), "The update installs after the call.");
    EXPECT_EQ(buttonText(), "Check for updates…");
    EXPECT_FALSE(button()->isEnabled());
    grabAll(QStringLiteral("waiting-call"));
    hold = UpdateHold::Recording;
    // The download is kept while the reason to wait changes, so no new look is needed here.
    updater->refreshHold();
    EXPECT_EQ(status(), "The update installs after the recording.");
    grabAll(QStringLiteral("waiting-recording"));
    hold.reset();
    updater->refreshHold();
    EXPECT_EQ(status(), "Version 1.5.0 (412) is ready to install.");
    EXPECT_EQ(buttonText(), "Restart to update");
    grabAll(QStringLiteral("ready"));

    L10n::shared()->setPreference(QStringLiteral("de"));
    // Checks only that the text changed, which leaves the German wording free.
    EXPECT_NE(status(), "Version 1.5.0 (412) is ready to install.") << "the line follows the language";
    L10n::shared()->setPreference(QStringLiteral("en"));

    click(button());
    // The count covers the whole test, so it also shows that nothing was installed while the
    // update was held or when the hold ended.
    EXPECT_EQ(backend->installs, 1);
    EXPECT_EQ(restarts, 1);
}

TEST_F(UpdateSectionTest, TheEarlyChannelSwitchShowsOnceAltWasHeld)
{
    ASSERT_TRUE(show(UpdateBackend::Availability::available));
    scene.grab(QStringLiteral("before-alt"));
    EXPECT_FALSE(switchShown());
    pressAlt();
    EXPECT_TRUE(switchShown()) << "released Alt does not hide it again";
    QQuickItem *channel = QmlScene::find(section, QStringLiteral("bleedingEdgeSwitch"));
    // Sets the state and then emits the signal by hand, the two things a user's tap would do.
    channel->setProperty("checked", true);
    QMetaObject::invokeMethod(channel, "toggled");
    EXPECT_TRUE(updater->updateBleedingEdge());
    EXPECT_TRUE(QmlScene::find(section, QStringLiteral("versionText"))
                    ->property("text")
                    .toString()
                    .endsWith(" (bleeding edge)"));
    QTest::qWait(400); // the switch's handle slides over
    grabAll(QStringLiteral("bleeding-edge"));

    // A new section with the channel on shows the switch without Alt; off hides it.
    updater.reset();
    show(UpdateBackend::Availability::available);
    EXPECT_TRUE(switchShown());
    // Looked up again, because the earlier pointer belongs to the section that show() has hidden.
    channel = QmlScene::find(section, QStringLiteral("bleedingEdgeSwitch"));
    channel->setProperty("checked", false);
    QMetaObject::invokeMethod(channel, "toggled");
    EXPECT_FALSE(updater->updateBleedingEdge());
    EXPECT_FALSE(switchShown());
}

TEST_F(UpdateSectionTest, WithoutSelfUpdatesTheSectionSaysWhy)
{
    struct Case
    {
        UpdateBackend::Availability availability;
        const char *status;
        const char *grab;
    };
    const Case cases[] = {
        {UpdateBackend::Availability::folderNotWritable,
         "Move the Brevanto AppImage to a folder you can write to, to get updates.", "not-writable"},
        {UpdateBackend::Availability::notSelfManaged, "Your system's package manager keeps Brevanto up to date.",
         "package-manager"},
        {UpdateBackend::Availability::notConfigured, "", "no-feed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.grab);
        show(c.availability);
        // Alt would reveal the switch where updates are available, so the check below proves that
        // availability keeps it away.
        pressAlt();
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(buttonText(), "") << "no button";
        EXPECT_FALSE(switchShown()) << "no switch, Alt or not";
        grabAll(QString::fromLatin1(c.grab));
    }
}

}
