/*
 * Drives the updater end to end against a local release feed, a temporary app file, a hand-moved
 * clock and a fake user, and checks what ends up on disk. A test publishes releases, builds the
 * updater with make(), lets its first check finish and then advances the clock past the quiet
 * minute. Restarts and move notices are only recorded, so the test process stays alive. A separate
 * test starts a helper process to see a real replacement at exit. The order matters: the feed is
 * filled before the updater starts, because its first check runs at once.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/Updater.h"
#include "fixtures/releases/ReleaseFeedFixture.h"
#include "platform/AppImageUpdates.h"
#include "platform/UserDefaults.h"
#include "support/FakeUserPresence.h"
#include "support/ManualClock.h"
#include "support/RecordingCrashReporter.h"
#include "support/TestAppModel.h"

using namespace std::chrono_literals;

namespace {

// Rebuilds the whole updater on request, so one test can run several cases over the same folder,
// feed and clock.
class UpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        // The channel choice is a stored setting, so a value left by an earlier run would change
        // which release is offered.
        UserDefaults::updateBleedingEdge().remove();
        appImage = folder.filePath(QStringLiteral("Brevanto.AppImage"));
        writeApp(appImage, "the running build");
    }

    // Truncating lets a loop put the old build back over an installed one. The execute bit makes
    // the file look like an app that can be run.
    static void writeApp(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Can be called repeatedly in a test. Flags such as hold, foreground and restarts live in the
    // fixture and carry over, so a loop has to reset those it changed.
    void make(AppImageUpdates::Config config)
    {
        // The old updater holds a raw pointer to the old backend, so it must go before the backend
        // is replaced.
        updater.reset();
        backend = std::make_unique<AppImageUpdates>(std::move(config));
        Updater::Dependencies deps;
        deps.backend = backend.get();
        deps.clock = &clock;
        deps.presence = &presence;
        deps.restart = [this](const QString &file) { restarts.append(file); };
        deps.appInForeground = [this] { return foreground; };
        deps.showMoveNotice = [this] { ++moveNotices; };
        updater = std::make_unique<Updater>(std::move(deps));
        // Read through the fixture at each call, so a test can change the hold after the updater
        // is built.
        updater->setHold([this] { return hold; });
    }

    // The running build is 1.0.0 (100). Published releases are older, equal or newer relative to
    // that.
    AppImageUpdates::Config config() const
    {
        return {feed.feedUrl(), feed.keys.publicKey, QStringLiteral("1.0.0"), QStringLiteral("100"), appImage};
    }

    // Starts the updater and waits until its first look for updates is over.
    void startAndSettle()
    {
        updater->start();
        QTRY_VERIFY(!updater->isChecking());
    }

    // Moves in steps of 5 seconds, so the updater sees the moments in between instead of one jump.
    // A duration that is no multiple is rounded up: 12s moves the clock by 15s.
    void advance(std::chrono::seconds by)
    {
        for (auto step = 0s; step < by; step += 5s)
            clock.advance(5s);
    }

    // Gives an empty array when the file can't be opened, so a vanished app fails the comparisons
    // with a build's text.
    QByteArray appContent() const
    {
        QFile file(appImage);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Hidden files are included, so a leftover with a dot name would show up too.
    QStringList folderEntries() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }

    StandinService service;
    // Built from the service, so it has to be declared after it.
    ReleaseFeedFixture feed{service};
    QTemporaryDir folder;
    QString appImage;
    ManualClock clock;
    FakeUserPresence presence;
    RecordingCrashReporter reporter;
    // Empty means that nothing holds the update back.
    std::optional<UpdateHold> hold;
    bool foreground = false;
    QStringList restarts;
    int moveNotices = 0;
    std::unique_ptr<AppImageUpdates> backend;
    // Declared after the backend and so destroyed before it, which keeps the raw pointer in its
    // dependencies valid to the end.
    std::unique_ptr<Updater> updater;
};

TEST_F(UpdaterTest, AnUpdateIsInstalledAtTheFirstQuietMinuteAndTheAppRestarts)
{
    feed.publish(QStringLiteral("1.1.0"), QStringLiteral("101"), "the new build");
    make(config());
    startAndSettle();
    ASSERT_TRUE(updater->updateWaiting());
    EXPECT_EQ(updater->waitingVersion(), "1.1.0 (101)");
    EXPECT_EQ(appContent(), "the running build") << "nothing is replaced before a quiet moment";

    // Two minutes would be long enough for an install if the user were away, so only the
    // foreground flag prevents it here.
    foreground = true; // the user works in our window
    advance(120s);
    EXPECT_EQ(appContent(), "the running build");

    presence.locked = true; // in front, but the screen is locked: nobody is there
    advance(55s);
    EXPECT_TRUE(restarts.isEmpty()) << "less than a quiet minute";
    presence.locked = false;
    advance(5s);
    // The two quiet stretches of 55s add up to 110s, so a count that carried on would restart the
    // app by the next check. Counted afresh, 55s is still too short, and 10s more makes 65s.
    foreground = false; // the minute starts again here
    advance(55s);
    EXPECT_TRUE(restarts.isEmpty());
    advance(10s);

    EXPECT_EQ(appContent(), "the new build");
    EXPECT_TRUE(QFileInfo(appImage).isExecutable());
    EXPECT_EQ(restarts, QStringList{appImage});
    // Exactly one file may remain, because the new build takes over the name of the old one.
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Brevanto.AppImage")}) << "no staged file is left";
    bool logged = false;
    for (const auto &log : reporter.logs()) {
        if (log.message == "installing update") {
            logged = true;
            EXPECT_EQ(log.attributes.value("channel").toString(), "default");
            // The attribute marks an install the user requested; this one came from the quiet
            // minute.
            EXPECT_FALSE(log.attributes.contains("asked"));
        }
    }
    EXPECT_TRUE(logged);
}

TEST_F(UpdaterTest, AWaitingUpdateIsHeldByARecordingAQuestionOrACall)
{
    // Outlives each updater's use of it only because the loop swaps the hold function back before
    // the test ends.
    TestAppModel coordinator;
    // Each round starts with hold empty, since the round before reset it. In the prompt round it
    // stays empty, so the answer can come only from the coordinator.
    for (const UpdateHold held : {UpdateHold::Recording, UpdateHold::Prompt, UpdateHold::Call}) {
        SCOPED_TRACE(int(held));
        writeApp(appImage, "the running build");
        feed.clear();
        feed.publish(QStringLiteral("1.1.0"), QStringLiteral("101"), "the new build");
        restarts.clear();
        make(config());
        if (held == UpdateHold::Prompt) {
            // The coordinator's own answer, as the app wires it.
            coordinator->setPrompt(AppModel::Prompt::callStarted(CallApp::zoom));
            updater->setHold([m = coordinator.get()] { return m->updateHold(); });
        } else {
            hold = held;
        }
        startAndSettle();
        ASSERT_TRUE(updater->updateWaiting());

        // Five quiet minutes, far more than the one needed, so the hold alone keeps the old build
        // in place.
        advance(300s);
        updater->installNow();
        EXPECT_EQ(appContent(), "the running build") << "never during a meeting, not even when asked";
        EXPECT_EQ(updater->holdName(), held == UpdateHold::Recording ? "recording"
                                       : held == UpdateHold::Prompt  ? "prompt"
                                                                     : "call");

        hold.reset();
        coordinator->setPrompt(AppModel::Prompt::none());
        // Drops the function with the raw coordinator pointer: the updater belongs to the fixture
        // and is destroyed after this local coordinator.
        updater->setHold([this] { return hold; });
        // Takes effect at once: the clock isn't advanced between this call and the checks.
        updater->installNow(); // asked in the settings, with nothing holding it
        EXPECT_EQ(appContent(), "the new build");
        EXPECT_EQ(restarts.size(), 1);
        EXPECT_EQ(reporter.logs().last().attributes.value("asked").toBool(), true);
    }
}

TEST_F(UpdaterTest, AnUpdateThatFailsACheckIsRefusedAndTheAppStaysUntouched)
{
    struct Case
    {
        const char *name;
        QString version;
        ReleaseFeedFixture::Options options;
        // False for releases that simply aren't on offer, such as an older or equal version. Those
        // count as up to date.
        bool refused;  // reported as a refused update
        // Counted for one check. A bad signature is caught before the file is requested, so it
        // costs 0, while a wrong hash shows only after the download, so it costs 1.
        int downloads; // file requests
    };
    // 65536 bytes, so the download cut to 10000 really is incomplete.
    const QByteArray content(64 * 1024, 'n');
    const Case cases[] = {
        {"bad signature", "1.1.0", {.badSignature = true}, true, 0},
        {"wrong hash", "1.1.0", {.wrongHash = true}, true, 1},
        {"cut download", "1.1.0", {.cutTo = 10000}, true, 1},
        {"downgrade", "0.9.0", {}, false, 0},
        {"same version", "1.0.0", {}, false, 0},
        {"early channel while off", "1.2.0", {.channel = "bleeding-edge"}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Feed and request log start empty, so the counts below belong to this case alone.
        feed.clear();
        service.clearLog();
        feed.publish(c.version, QStringLiteral("100"), content, c.options);
        make(config());
        startAndSettle();

        updater->checkForUpdates(); // from the settings: its outcome shows there
        // The state changes within the call itself; the outcome arrives later, while the next line
        // runs the event loop.
        EXPECT_EQ(updater->checkResult(), Updater::CheckResult::Checking);
        QTRY_VERIFY(updater->checkResult() != Updater::CheckResult::Checking);
        EXPECT_EQ(updater->checkResult(), c.refused ? Updater::CheckResult::Failed : Updater::CheckResult::UpToDate);
        EXPECT_EQ(updater->updateRefused(), c.refused);
        EXPECT_FALSE(updater->updateWaiting());
        EXPECT_EQ(feed.downloads(), 2 * c.downloads) << "once at start, once from the settings";

        // Long enough for two things: a quiet minute in which a wrongly kept file would be
        // installed, and the 15 seconds after which the result disappears.
        advance(120s);
        EXPECT_EQ(appContent(), "the running build");
        EXPECT_TRUE(restarts.isEmpty());
        EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Brevanto.AppImage")}) << "a refused file is deleted";
        EXPECT_EQ(updater->checkResult(), Updater::CheckResult::NoResult) << "the result shows for 15 seconds";
        if (c.refused) {
            EXPECT_EQ(reporter.logs().last().message, "update refused");
        }
    }
}

TEST_F(UpdaterTest, OnlyAnAppImageInAWritableFolderUpdatesItself)
{
    struct Case
    {
        const char *name;
        AppImageUpdates::Config config;
        Updater::Unavailable expected;
    };
    QTemporaryDir locked;
    const QString lockedApp = locked.filePath(QStringLiteral("Brevanto.AppImage"));
    writeApp(lockedApp, "installed by someone else");
    // Taken away after the app is written, since creating a file needs write permission on its
    // folder.
    QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::ExeOwner);
    const auto base = config();
    // Each case gets its own copy of the working configuration with one thing changed, so that
    // change alone explains the result.
    auto with = [&](auto change) {
        auto c = base;
        change(c);
        return c;
    };
    const Case cases[] = {
        {"not run from an AppImage", with([](auto &c) { c.appImage.clear(); }), Updater::Unavailable::PackageManaged},
        {"AppImage gone", with([&](auto &c) { c.appImage = folder.filePath("missing.AppImage"); }),
         Updater::Unavailable::PackageManaged},
        {"read-only folder", with([&](auto &c) { c.appImage = lockedApp; }), Updater::Unavailable::NotInApplications},
        {"no feed in this build", with([](auto &c) { c.feed = QUrl(); }), Updater::Unavailable::DebugBuild},
        {"a feed over plain http", with([](auto &c) { c.feed = QUrl("http://updates.example.com/feed.json"); }),
         Updater::Unavailable::DebugBuild},
    };
    // A newer build is on offer, so the updater has something to find if it looks despite being
    // unavailable.
    feed.publish(QStringLiteral("1.1.0"), QStringLiteral("101"), "the new build");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected == Updater::Unavailable::NotInApplications && geteuid() == 0)
            continue; // root writes everywhere
        service.clearLog();
        moveNotices = 0;
        make(c.config);
        // The reason is known as soon as the updater is built, before start().
        EXPECT_EQ(updater->unavailable(), c.expected);
        updater->start();
        updater->checkForUpdates();
        advance(10s);
        // Lets a request that was sent anyway reach the service before it is counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(service.count("GET", QStringLiteral("/releases/feed.json")), 0);
        EXPECT_EQ(updater->checkResult(), Updater::CheckResult::NoResult);
        // One notice in all, although both start() and checkForUpdates() ran.
        EXPECT_EQ(moveNotices, c.expected == Updater::Unavailable::NotInApplications ? 1 : 0);
    }
    // Without write permission the temporary folder couldn't delete the file inside it when it is
    // cleaned up.
    QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(AppRestartTest, TheInstalledFileTakesThePlaceOfTheProcessAtExit)
{
    QProcess process;
    // Echo prints the arguments it receives, which shows that the helper passes on its whole list,
    // its own option included.
    process.start(QStringLiteral(CRASH_CHILD_PATH), {"--restart-into", "/bin/echo", "marker of the run"});
    ASSERT_TRUE(process.waitForFinished(30000));
    // Replacing a process keeps its id and its output, so QProcess sees echo's text and exit code
    // as those of the helper it started.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput().trimmed(), "--restart-into /bin/echo marker of the run")
        << "echo ran in the helper's place, with the helper's arguments";
}

TEST_F(UpdaterTest, TheEarlyChannelIsOfferedOnlyWhileSwitchedOn)
{
    feed.publish(QStringLiteral("1.1.0"), QStringLiteral("101"), "default build");
    // The higher version of the two, so only the channel setting can explain why 1.1.0 is offered
    // first.
    feed.publish(QStringLiteral("1.2.0"), QStringLiteral("120"), "early build", {.channel = "bleeding-edge"});
    make(config());
    startAndSettle();
    EXPECT_EQ(updater->waitingVersion(), "1.1.0 (101)");
    EXPECT_EQ(reporter.scope().tags.value("update_channel"), "default");

    updater->setUpdateBleedingEdge(true);
    EXPECT_EQ(reporter.scope().tags.value("update_channel"), "bleeding-edge");
    // The tag changes at once, but the new version needs another look at the feed. It then
    // replaces the default build that was already waiting.
    QTRY_COMPARE(updater->waitingVersion(), "1.2.0 (120)");
    EXPECT_TRUE(UserDefaults::boolValue(QStringLiteral("updateBleedingEdge"), false));

    // Read after the early build was found, so the check made for switching on is already
    // included.
    const int feedReads = service.count("GET", QStringLiteral("/releases/feed.json"));
    updater->setUpdateBleedingEdge(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(reporter.scope().tags.value("update_channel"), "default");
    EXPECT_EQ(service.count("GET", QStringLiteral("/releases/feed.json")), feedReads) << "switching off checks nothing";

    // 65s passes the quiet minute. The early build that was already waiting is still installed,
    // although its channel is off again.
    advance(65s);
    EXPECT_EQ(appContent(), "early build");
}

}
