/*
 * Loads the calendars section into a QML scene on top of a real store and a simulated service,
 * then works it through clicks and keys. SetUp signs in and finishes a first refresh, so a test
 * starts with an idle store; what it puts into the service afterwards needs another refresh to be
 * seen. Checks go to the shown items and to the store, often by waiting, since answers come
 * through the event loop. A separate test covers the colours and provider labels, which need
 * neither scene nor store.
 */
#include <QJsonArray>

#include "AccountViewsFixture.h"
#include "accounts/CalendarsController.h"

using namespace std::chrono_literals;

namespace {

QJsonObject connection(const char *id, const char *provider, const char *name, int color, const char *status)
{
    return {{"id", id},     {"provider", provider}, {"accountEmail", "ada@example.com"},
            {"name", name}, {"color", color},       {"status", status}};
}

class CalendarsSectionTest : public AccountViewTest
{
protected:
    void SetUp() override
    {
        AccountViewTest::SetUp();
        signInClient("u1");
        calendars = std::make_unique<CalendarStore>(client.get(), &clock, SecureRandom::system(), QTimeZone::utc());
        calendars->setUser(QStringLiteral("u1"));
        QTRY_VERIFY(!calendars->isRefreshing());
    }

    // The scene goes first because its items use the store, and the store goes before the base
    // fixture because it was given the client's raw pointer.
    void TearDown() override
    {
        scene.reset();
        calendars.reset();
        AccountViewTest::TearDown();
    }

    QQuickItem *row(const char *id)
    {
        return QmlScene::find(scene->window().contentItem(), QStringLiteral("connection-%1").arg(QLatin1String(id)));
    }

    // Rows hold items of the same names, so the search starts at the row and not at the window.
    QQuickItem *inRow(const char *id, const char *name) { return QmlScene::find(row(id), QString::fromLatin1(name)); }

    std::unique_ptr<CalendarStore> calendars;
};

}

TEST(CalendarColours, EightHuesByTheLowestThreeBits)
{
    // The hue depends on color & 7: 8 gives 0 and 13 gives 5, while -1 has all bits set and gives
    // 7, hue 170. A plain remainder would make -1 a negative index.
    const std::pair<qint64, int> cases[] = {{0, 240}, {8, 240}, {1, 350}, {13, 290}, {-1, 170}, {7, 170}};
    for (const auto &[color, hue] : cases) {
        const QColor c = CalendarsController::connectionColor(color);
        EXPECT_NEAR(c.hsvHueF() * 360, hue, 0.5) << color;
        EXPECT_NEAR(c.hsvSaturationF(), 0.55, 0.01);
        EXPECT_NEAR(c.valueF(), 0.75, 0.01);
    }
    EXPECT_EQ(CalendarsController::providerLabel(QStringLiteral("google")), "Google");
    // The comparison is case-sensitive, and a value other than the exact google gets the Microsoft
    // label, as exchange does further down.
    EXPECT_EQ(CalendarsController::providerLabel(QStringLiteral("Google")), "Microsoft 365");
}

TEST_F(CalendarsSectionTest, ConnectThroughTheBrowserThenDisconnect)
{
    ASSERT_TRUE(load("CalendarsSection", calendars.get(), 480));
    EXPECT_EQ(text("calendarsFooter"),
              QStringLiteral("Connect a calendar so recordings get the meeting's title and invitees."));
    QTRY_VERIFY(shows("connect-microsoft"));
    EXPECT_TRUE(shows("connect-google"));
    shoot(QStringLiteral("calendars-empty"));

    click("connect-google");
    // Checked without waiting: the click itself must put the section into the connecting state and
    // lock the other provider, so that a second flow cannot be started beside it.
    EXPECT_TRUE(shows("connecting-google"));
    EXPECT_FALSE(shows("connecting-microsoft"));
    EXPECT_FALSE(item("connect-microsoft")->isEnabled());
    QTRY_COMPARE(calendars->connections().size(), 1);
    EXPECT_EQ(browserExitCode(), 0);
    QTRY_VERIFY(item("connect-microsoft")->isEnabled());
    EXPECT_FALSE(shows("connecting-google"));
    const QString id = calendars->connections().first().id;
    QTRY_VERIFY(row(id.toLatin1().constData()));
    EXPECT_EQ(
        text("calendarsFooter"),
        QStringLiteral(
            "A recording is linked to the meeting going on, which gives it its title and tells who was invited."));
    shoot(QStringLiteral("calendars-connected"));

    // Disconnect asks first; Escape keeps the connection.
    const QByteArray rowId = id.toLatin1();
    QQuickItem *disconnect = inRow(rowId.constData(), "disconnect");
    ASSERT_TRUE(disconnect);
    disconnect->forceActiveFocus();
    key(Qt::Key_Return);
    QTRY_VERIFY(popupOpen("confirmDisconnect"));
    EXPECT_EQ(popup("confirmDisconnect")->property("title").toString(),
              QStringLiteral("Disconnect %1?").arg(calendars->connections().first().name));
    shoot(QStringLiteral("calendars-confirm-disconnect"));
    key(Qt::Key_Escape);
    QTRY_VERIFY(!popupOpen("confirmDisconnect"));
    EXPECT_EQ(standin.count("DELETE", "/v1/calendar/connections/:id"), 0);

    inRow(rowId.constData(), "disconnect")->forceActiveFocus();
    key(Qt::Key_Return);
    QTRY_VERIFY(popupOpen("confirmDisconnect"));
    click("confirmDisconnectButton");
    QTRY_VERIFY(calendars->connections().isEmpty());
    QTRY_VERIFY(!row(rowId.constData()));
}

TEST_F(CalendarsSectionTest, LostAccessAndFailuresInTheAlert)
{
    auto &state = standin.part<StandinCalendars>();
    // The refresh in SetUp ran before these were set and the test starts none itself, so the rows
    // depend on loading the section to refresh the store. "Active" with a capital is not the exact
    // text "active" and is therefore shown as lost access.
    state.connections[QStringLiteral("u1")] = QJsonArray{connection("c1", "microsoft", "Team calendar", 13, "Active"),
                                                         connection("c2", "exchange", "Work", 0, "active")};
    state.providers[QStringLiteral("google")] = false;
    ASSERT_TRUE(load("CalendarsSection", calendars.get(), 480));
    QTRY_VERIFY(row("c1") && row("c2"));
    EXPECT_TRUE(inRow("c1", "reconnect")->isVisible());
    EXPECT_EQ(inRow("c1", "connectionState")->property("text").toString(),
              QStringLiteral("Brevanto lost access. Reconnect to keep it in sync."));
    EXPECT_FALSE(inRow("c2", "reconnect")->isVisible());
    EXPECT_EQ(inRow("c2", "connectionState")->property("text").toString(), QStringLiteral("Microsoft 365"));
    QTRY_VERIFY(!shows("connect-google"));
    shoot(QStringLiteral("calendars-lost-access"));

    // A refused consent shows in the alert "Calendar"; OK closes it.
    state.consentQuery = QStringLiteral("calendar=failed&reason=denied");
    click("reconnect");
    QTRY_VERIFY(popupOpen("calendarError"));
    EXPECT_EQ(text("calendarErrorText"), QStringLiteral("You didn't give Brevanto access to your calendar."));
    EXPECT_FALSE(shows("connecting-google"));
    shoot(QStringLiteral("calendars-error"));
    // Return goes to the focused item, so the test waits until the OK button has the focus.
    QTRY_VERIFY(hasFocus("calendarErrorOK"));
    key(Qt::Key_Return);
    QTRY_VERIFY(!popupOpen("calendarError"));
    EXPECT_EQ(calendars->connections().size(), 2);
}

TEST_F(CalendarsSectionTest, BrowserClosedShowsNoAlert)
{
    // With no handler the opened page is not followed, so no redirect arrives and the flow goes on
    // until it is cancelled.
    browser.onOpen = nullptr;
    ASSERT_TRUE(load("CalendarsSection", calendars.get(), 480));
    QTRY_VERIFY(shows("connect-microsoft"));
    click("connect-microsoft");
    QTRY_VERIFY(shows("cancelConnect-microsoft"));
    click("cancelConnect-microsoft");
    QTRY_VERIFY(item("connect-microsoft")->isEnabled());
    EXPECT_FALSE(popupOpen("calendarError"));
}

TEST_F(CalendarsSectionTest, ClosedWhileDisconnecting)
{
    standin.part<StandinCalendars>().connections[QStringLiteral("u1")] =
        QJsonArray{connection("c1", "google", "Work", 1, "active")};
    ASSERT_TRUE(awaitTask(calendars->refreshAndWait()).ok());
    ASSERT_TRUE(load("CalendarsSection", calendars.get(), 480));
    QTRY_VERIFY(row("c1"));
    // The slow DELETE is still unanswered when the scene is destroyed. The store has to finish the
    // disconnect and drop the connection with no view left to wait for it.
    standin.addFault(StandinFault::slow("DELETE", "/v1/calendar/connections/:id", 300ms));
    click("disconnect");
    QTRY_VERIFY(popupOpen("confirmDisconnect"));
    click("confirmDisconnectButton");
    scene.reset();
    QTRY_VERIFY(calendars->connections().isEmpty());
}
