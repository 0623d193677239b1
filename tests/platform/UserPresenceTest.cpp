#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QDBusContext>
#include <QDBusMessage>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <optional>
#include <sys/prctl.h>

#include "platform/DesktopPresence.h"
#include "support/FakeUserPresence.h"
#include "support/ManualClock.h"

using namespace std::chrono_literals;

TEST(UserIsAway, LockedScreenOrLongEnoughWithoutInput)
{
    struct Case
    {
        bool locked;
        std::optional<double> idle;
        bool away;
    };
    // The limit itself counts as away: 300.0 does and 299.9 does not. An unknown idle time never
    // makes the user away, but a locked screen does so whatever the idle time is.
    const Case cases[] = {
        {true, 0.0, true},     {true, std::nullopt, true},   {false, 300.0, true},
        {false, 299.9, false}, {false, std::nullopt, false},
    };
    FakeUserPresence presence;
    for (const Case &c : cases) {
        presence.locked = c.locked;
        presence.idle = c.idle;
        // An unknown idle time is printed as -1 in a failure message.
        EXPECT_EQ(presence.userIsAway(300), c.away) << c.locked << " " << c.idle.value_or(-1);
    }
    // Every question asks for a fresh reading for the next one.
    EXPECT_EQ(presence.refreshRequests, int(std::size(cases)));
}

namespace {

// Stand-ins for the desktop's services, on a connection of their own to the
// private session bus, owning the services' real names.
class FakeSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
    Q_PROPERTY(bool IdleHint READ idleHint)
    Q_PROPERTY(qulonglong IdleSinceHintMonotonic READ idleSince)
public:
    // The properties read these fields whenever they are asked for, so a test can change them
    // between two readings. No change signal is sent; only a new refresh() sees the difference.
    bool locked = false;
    bool idle = false;
    qulonglong idleSinceUs = 0; // CLOCK_MONOTONIC; 0: no idle manager set the hint
    bool lockedHint() const { return locked; }
    bool idleHint() const { return idle; }
    qulonglong idleSince() const { return idleSinceUs; }
};

class FakeScreenSaver : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    bool active = false;
    std::optional<uint> idleMs; // none: refused, as KDE's does on Wayland
public Q_SLOTS:
    bool GetActive() { return active; }
    uint GetSessionIdleTime()
    {
        // Once an error reply is sent, QtDBus ignores the value returned below, so the caller gets
        // the refusal and not an idle time of 0.
        if (!idleMs)
            sendErrorReply(QDBusError::NotSupported,
                           QStringLiteral("GetSessionIdleTime is not supported on this platform"));
        return idleMs.value_or(0);
    }
};

// Answers a while after it is asked, as a busy compositor does.
class FakeIdleMonitor : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public:
    qulonglong idleMs = 0;
    int answerAfterMs = 0;
public Q_SLOTS:
    qulonglong GetIdletime()
    {
        // The reply and the connection are captured now because both are available only during the
        // call. The late answer therefore carries the idle time from when it was asked, and the
        // plain return value is ignored.
        if (answerAfterMs > 0) {
            setDelayedReply(true);
            QTimer::singleShot(
                answerAfterMs, this,
                [reply = message().createReply(QVariant::fromValue(idleMs)), bus = connection()] { bus.send(reply); });
        }
        return idleMs;
    }
};

// The clock and unit that IdleSinceHintMonotonic uses, so a test can place the start of idleness
// relative to now.
qulonglong monotonicMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qulonglong(now.tv_sec) * 1000000 + qulonglong(now.tv_nsec) / 1000;
}

const QString fakeConnection = QStringLiteral("fake-desktop");

class DesktopPresenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "runs inside the fixtures' session bus";
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, fakeConnection));
    }
    void TearDown() override
    {
        // The handle is dropped before the connection is closed by name, since a remaining handle
        // would keep it open and the service names taken.
        bus.reset();
        QDBusConnection::disconnectFromBus(fakeConnection);
    }

    // Properties are exported besides slots because the session is read through properties, while
    // the other two are asked through methods. A failed ASSERT here leaves only this helper, not
    // the test that called it.
    void offer(const QString &service, const QString &path, QObject *object)
    {
        ASSERT_TRUE(bus->registerService(service)) << qPrintable(service);
        ASSERT_TRUE(
            bus->registerObject(path, object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    }
    void offerSession()
    {
        offer(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
              &session);
    }
    void offerScreenSaver()
    {
        offer(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
              &screenSaver);
    }
    void offerIdleMonitor()
    {
        offer(QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
              &idleMonitor);
    }

    // The system bus is absent here: logind's stand-in lives on the session bus.
    DesktopPresence::Sources sources(QByteArray display = {})
    {
        // An empty display means there is no X server to ask; only the Xvfb test passes one.
        return {QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), std::move(display)};
    }

    std::unique_ptr<QDBusConnection> bus;
    FakeSession session;
    FakeScreenSaver screenSaver;
    FakeIdleMonitor idleMonitor;
    ManualClock clock;
};

}

TEST_F(DesktopPresenceTest, NothingToAskMeansPresent)
{
    DesktopPresence presence(sources(), &clock);
    QCoro::waitFor(presence.refresh());
    EXPECT_FALSE(presence.screenLocked());
    EXPECT_EQ(presence.idleSeconds(), std::nullopt);
    // With a limit of 0 any known idle time would count as away, so this shows that the idle time
    // is unknown and not just small.
    EXPECT_FALSE(presence.userIsAway(0));

    // Connections that were never opened must give the same answer as a bus without the services.
    DesktopPresence busless(
        {QDBusConnection(QStringLiteral("no-such-bus")), QDBusConnection(QStringLiteral("no-such-bus")), {}}, &clock);
    QCoro::waitFor(busless.refresh());
    EXPECT_FALSE(busless.userIsAway(0));
}

TEST_F(DesktopPresenceTest, ReadsLockAndIdleTimeFromTheDesktop)
{
    offerSession();
    offerScreenSaver();
    offerIdleMonitor();
    DesktopPresence presence(sources(), &clock);

    struct Case
    {
        bool lockedHint;
        bool saverActive;
        qulonglong idleMs;
        bool locked;
        double idle;
    };
    // Either lock source is enough on its own. Milliseconds become seconds, so 1500 reads as 1.5,
    // and the last case is away through idle time alone: 301.0 is past 300 with the screen
    // unlocked.
    const Case cases[] = {
        {false, false, 1500, false, 1.5},
        {true, false, 0, true, 0.0},
        {false, true, 0, true, 0.0},
        {false, false, 301000, false, 301.0},
    };
    for (const Case &c : cases) {
        session.locked = c.lockedHint;
        screenSaver.active = c.saverActive;
        idleMonitor.idleMs = c.idleMs;
        QCoro::waitFor(presence.refresh());
        EXPECT_EQ(presence.screenLocked(), c.locked) << c.lockedHint << c.saverActive;
        EXPECT_EQ(presence.idleSeconds(), c.idle);
        EXPECT_EQ(presence.userIsAway(300), c.locked || c.idle >= 300);
    }
}

// On Wayland the X server sees only X clients' input, so it is never asked there;
// the desktop's own sources are, in order.
TEST_F(DesktopPresenceTest, IdleTimeFromTheFirstSourceThatSeesEveryClientsInput)
{
    // desktopSources() looks at the environment when it is called, so the variable is needed only
    // around this one call.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(DesktopPresence::desktopSources().x11Display.isEmpty());
    qunsetenv("WAYLAND_DISPLAY");

    offerSession();
    offerScreenSaver();
    idleMonitor.idleMs = 1500;
    // The monitor answers last on purpose. In the first case logind already offers 400 s by then,
    // and the result must still be 1.5: the order of the sources decides, not the order of the
    // answers.
    idleMonitor.answerAfterMs = 300;
    DesktopPresence presence(sources(), &clock);
    struct Case
    {
        const char *desktop;
        bool gnomeMonitor;
        std::optional<uint> screenSaverMs;
        bool logindHint;
        std::optional<double> idle;
    };
    // Each case takes away the source that won before it. The monitor's 1.5 s comes first, then
    // the screen saver's 2500 ms as 2.5; when that refuses, logind's hint from 400 s ago is used,
    // and without the hint the idle time is unknown. Only the 400 s case is past the limit of 300.
    const Case cases[] = {
        {"GNOME", true, std::nullopt, true, 1.5},
        {"KDE on X11", false, 2500u, true, 2.5},
        {"KDE on Wayland", false, std::nullopt, true, 400.0},
        {"no idle manager", false, std::nullopt, false, std::nullopt},
    };
    // GNOME's monitor leaves after the first case.
    offerIdleMonitor();
    for (const Case &c : cases) {
        // The result is not checked, as the name is already gone from the third case on.
        if (!c.gnomeMonitor)
            bus->unregisterService(QStringLiteral("org.gnome.Mutter.IdleMonitor"));
        screenSaver.idleMs = c.screenSaverMs;
        session.idle = c.logindHint;
        session.idleSinceUs = c.logindHint ? monotonicMicroseconds() - 400'000'000 : 0;
        QCoro::waitFor(presence.refresh());
        // An ASSERT, because the value is dereferenced below.
        ASSERT_EQ(presence.idleSeconds().has_value(), c.idle.has_value()) << c.desktop;
        if (c.idle) {
            // The tolerance is for logind's source, which gives a starting point: the idle time
            // keeps growing while the reading is taken.
            EXPECT_NEAR(*presence.idleSeconds(), *c.idle, 2.0) << c.desktop;
        }
        EXPECT_EQ(presence.userIsAway(300), c.idle && *c.idle >= 300) << c.desktop;
    }
}

TEST_F(DesktopPresenceTest, OldReadingsAreNotTrustedAndQuestionsRefreshThem)
{
    offerSession();
    session.locked = true;
    DesktopPresence presence(sources(), &clock);
    QCoro::waitFor(presence.refresh());
    ASSERT_TRUE(presence.userIsAway(300));

    // Long after the last reading the lock may be gone: present until a new reading says otherwise.
    clock.advance(DesktopPresence::maxReadingAge + 1s);
    EXPECT_FALSE(presence.userIsAway(300));
    // That question started a new reading in the background.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presence.screenLocked(); }, 5000));
    EXPECT_TRUE(presence.userIsAway(300));
}

TEST_F(DesktopPresenceTest, IdleTimeFromTheXServerWhenGnomeDoesNotTell)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    QProcess server;
    server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }); // gone with a crashed test too
    // With -displayfd the server picks a free display itself and writes its number to the given
    // descriptor, here standard output, once it is ready. That line is both the signal to go on
    // and the name: 99 becomes :99.
    server.start(xvfb,
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("64x64x24")});
    ASSERT_TRUE(server.waitForReadyRead(10000)) << "Xvfb did not start";
    const QByteArray display = ':' + server.readLine().trimmed();

    DesktopPresence presence(sources(display), &clock);
    QCoro::waitFor(presence.refresh());
    ASSERT_TRUE(presence.idleSeconds().has_value());
    EXPECT_GE(*presence.idleSeconds(), 0.0);
    // Nobody types on this server, so its idle time is about its age. The wide upper limit leaves
    // room for a slow machine.
    EXPECT_LT(*presence.idleSeconds(), 60.0);

    // GNOME's monitor knows Wayland clients' input too, so it comes first.
    idleMonitor.idleMs = 500000;
    offerIdleMonitor();
    QCoro::waitFor(presence.refresh());
    // The X server is still running and would report far less, so 500.0 can only come from the
    // monitor.
    EXPECT_EQ(presence.idleSeconds(), 500.0);

    server.terminate();
    server.waitForFinished(5000);
}

#include "UserPresenceTest.moc"

namespace {

// Outside the fixture because a message handler is a plain function and cannot reach a test's
// members.
QStringList presenceWarnings;

void keepPresenceWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Messages of other kinds or categories are dropped while this handler is installed.
    if (type == QtWarningMsg && QByteArray(context.category) == "brevanto.platform.presence")
        presenceWarnings.append(message);
}

}

// Without either lock source the app cannot tell a locked screen: the log says
// so, once, however often the reading is taken and whatever else changes.
TEST_F(DesktopPresenceTest, ALockNoSourceReportsIsLoggedOnce)
{
    // The list outlives a test, so warnings from a repeated run would otherwise be counted again.
    presenceWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepPresenceWarnings);
    {
        DesktopPresence presence(sources(), &clock);
        QCoro::waitFor(presence.refresh());
        QCoro::waitFor(presence.refresh());
        // The set of services changes between readings, but the monitor knows only idle time. The
        // lock still has no source, and that must not bring a second warning.
        offerIdleMonitor();
        QCoro::waitFor(presence.refresh());
        EXPECT_FALSE(presence.screenLocked());
    }
    // The presence object is destroyed first, so anything it logs on the way out is still caught.
    qInstallMessageHandler(previous);
    // Filtered by text, so that other warnings in the same category do not disturb the count.
    EXPECT_EQ(presenceWarnings.filter(QStringLiteral("cannot be told")).size(), 1)
        << qPrintable(presenceWarnings.join('\n'));
}
