/*
 * Tests the calendar store against a simulated service, with a manual clock and a browser that the
 * fixture drives. A test gives the service its connections and events, tells the store its user,
 * waits for the refresh that this sets off, then compares the store's state, its cache in
 * UserDefaults and the logged requests. The expected times rest on the clock standing at 10:00 in
 * Amsterdam on 5 March 2026. The request log carries over from step to step until clearLog, so the
 * order of steps within a test matters.
 */
#include <QJsonDocument>
#include <QUrlQuery>

#include "AccountsFixture.h"
#include "accounts/BrowserFlowError.h"
#include "accounts/CalendarStore.h"

using namespace std::chrono_literals;

namespace {

const QTimeZone amsterdam("Europe/Amsterdam");

// One event as the service sends it: times go out as UTC text, so 09:00 in Amsterdam becomes
// 08:00Z on this winter date. Each connection id yields one calendar entry; with an empty list the
// event belongs to no calendar.
QJsonObject eventJson(const QString &id, const QDateTime &start, const QDateTime &end, QStringList connections,
                      bool allDay = false)
{
    QJsonArray calendars;
    for (const QString &c : connections)
        calendars.append(QJsonObject{{"connectionId", c}, {"name", "Work"}, {"color", 2}});
    return {{"id", id},
            {"title", id},
            {"startsAt", start.toUTC().toString(Qt::ISODate)},
            {"endsAt", end.toUTC().toString(Qt::ISODate)},
            {"isAllDay", allDay},
            {"status", "confirmed"},
            {"attendees", QJsonArray{}},
            {"calendars", calendars}};
}

QJsonObject connectionJson(const QString &id)
{
    return {{"id", id},       {"provider", "google"}, {"accountEmail", "ada@example.com"},
            {"name", "Work"}, {"color", 1},           {"status", "active"}};
}

QStringList ids(const QList<CalendarEvent> &events)
{
    QStringList out;
    for (const auto &e : events)
        out << e.id;
    return out;
}

class CalendarStoreTest : public AccountsTest
{
protected:
    void SetUp() override
    {
        AccountsTest::SetUp();
        signInClient("u1");
        calendars = std::make_unique<CalendarStore>(client.get(), &clock, SecureRandom::system(), amsterdam);
    }

    QDateTime at(int h, int m, int dayOffset = 0)
    {
        return QDateTime(QDate(2026, 3, 5).addDays(dayOffset), QTime(h, m), amsterdam);
    }

    // A failed ASSERT_TRUE leaves just this helper, not the test that called it; the test is
    // marked as failed and goes on.
    void refreshNow() { ASSERT_TRUE(awaitTask(calendars->refreshAndWait()).ok()); }

    std::unique_ptr<CalendarStore> calendars;
};

}

TEST_F(CalendarStoreTest, RefreshKeepsTheWindowsEventsAndTheCachePerUser)
{
    auto &state = standin.part<StandinCalendars>();
    state.connections["u1"] = QJsonArray{connectionJson("c1")};
    // At 10:00 the window reaches back to 07:00. too-old ended at 06:59 and falls out, holiday is
    // dropped as an all-day event, and the rest come back sorted by start; later and same-start
    // share 11:00 and stay in the order sent.
    state.events["u1"] = QJsonArray{
        eventJson("later", at(11, 0), at(12, 0), {"c1"}), eventJson("first", at(9, 0), at(10, 30), {"c1"}),
        eventJson("same-start", at(11, 0), at(11, 30), {"c1"}),
        eventJson("holiday", at(0, 0), at(0, 0, 1), {"c1"}, true), eventJson("too-old", at(6, 0), at(6, 59), {"c1"})};

    calendars->setUser(QStringLiteral("u1"));
    QTRY_VERIFY(!calendars->isRefreshing());
    EXPECT_EQ(ids(calendars->events()), (QStringList{"first", "later", "same-start"}));
    EXPECT_EQ(calendars->connections().size(), 1);

    const auto events = standin.requests("GET", "/v1/calendar/events");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().rawQuery, "from=2026-03-05T06%3A00%3A00Z&to=2026-03-05T23%3A00%3A00Z");

    // The cache holds the same, dates as stored seconds, and shows at once later.
    const auto cache = CalendarStore::loadCache(QStringLiteral("u1"));
    ASSERT_TRUE(cache);
    EXPECT_EQ(ids(cache->events), ids(calendars->events()));
    const auto raw = QJsonDocument::fromJson(UserDefaults::value("calendarCache.u1").toByteArray());
    EXPECT_TRUE(raw["events"][0]["startsAt"].isDouble());
    // The mask covers the read, write and execute bits of group and others; the owner's bits are
    // left out of the check.
    EXPECT_EQ(QFile::permissions(UserDefaults::filePath()) & 0x0077, 0);

    // Another user: the first one's calendars leave this machine.
    calendars->setUser(QStringLiteral("u2"));
    EXPECT_FALSE(UserDefaults::contains("calendarCache.u1"));
    EXPECT_TRUE(calendars->events().isEmpty());
    QTRY_VERIFY(!calendars->isRefreshing());

    // Signed out: none left.
    calendars->setUser(std::nullopt);
    EXPECT_FALSE(UserDefaults::contains("calendarCache.u2"));
    EXPECT_FALSE(calendars->providers());

    // A cache that does not decode counts as none.
    UserDefaults::setValue("calendarCache.u3", QByteArray(R"({"connections":[],"events":[]})"));
    // With the calendar requests dropped, the refresh that setUser starts cannot supply providers,
    // so a missing value shows that the cached JSON, which has no providers key, was not taken.
    standin.addFault(StandinFault::drop("", "/v1/calendar/*", -1));
    calendars->setUser(QStringLiteral("u3"));
    EXPECT_FALSE(calendars->providers());
}

TEST_F(CalendarStoreTest, WindowEndsAtMidnightOrFifteenMinutesAhead)
{
    // 15 minutes past 23:50 is 00:05, beyond midnight, so the window stretches; at 10:00 midnight
    // is the later of the two. The start lies three hours back, at 07:00.
    const auto window = [&](int h, int m) { return calendars->eventsWindow(at(h, m)); };
    EXPECT_EQ(window(10, 0).second, at(0, 0, 1));
    EXPECT_EQ(window(23, 50).second, at(0, 5, 1));
    EXPECT_EQ(window(10, 0).first, at(7, 0));
}

TEST_F(CalendarStoreTest, AFailedOrStaleRefreshChangesNothing)
{
    auto &state = standin.part<StandinCalendars>();
    state.connections["u1"] = QJsonArray{connectionJson("c1")};
    calendars->setUser(QStringLiteral("u1"));
    QTRY_VERIFY(!calendars->isRefreshing());
    ASSERT_EQ(calendars->connections().size(), 1);

    // The service now has no connections, so a store that took over the answers it did get would
    // drop to zero. One failed request leaves the whole state as it was, and refreshAndWait still
    // ends without an error.
    state.connections["u1"] = QJsonArray{};
    standin.addFault(StandinFault::failWith("GET", "/v1/calendar/providers", 500, "boom", "Boom."));
    refreshNow();
    EXPECT_EQ(calendars->connections().size(), 1);

    // The user changes while a refresh runs: its answer is dropped.
    standin.addFault(StandinFault::slow("GET", "/v1/calendar/connections", 150ms));
    calendars->refresh();
    calendars->setUser(QStringLiteral("u2"));
    QTRY_VERIFY(!calendars->isRefreshing());
    EXPECT_TRUE(calendars->connections().isEmpty());
    // The client is still signed in as u1 here, so no answer may be stored under u2's key.
    EXPECT_FALSE(UserDefaults::contains("calendarCache.u2"));
}

TEST_F(CalendarStoreTest, ConnectThroughTheBrowser)
{
    calendars->setUser(QStringLiteral("u1"));
    QTRY_VERIFY(!calendars->isRefreshing());
    auto outcome = awaitTask(calendars->connect(QStringLiteral("google"), session));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText();
    EXPECT_TRUE(*outcome.value);
    EXPECT_EQ(browserExitCode(), 0);
    ASSERT_EQ(calendars->connections().size(), 1);
    EXPECT_EQ(standin.part<StandinCalendars>().connections["u1"].size(), 1);

    // Two refreshes follow, 3 s and then 10 s later.
    standin.clearLog();
    clock.advance(3s);
    QTRY_COMPARE(standin.count("GET", "/v1/calendar/connections"), 1);
    QTRY_VERIFY(!calendars->isRefreshing());
    clock.advance(10s);
    QTRY_COMPARE(standin.count("GET", "/v1/calendar/connections"), 2);

    // Refusals the redirect reports.
    struct Case
    {
        const char *query;
        const char *code;
    };
    for (const Case &c : {Case{"calendar=failed&reason=denied", "denied"}, Case{"calendar=failed", "unknown"}}) {
        standin.part<StandinCalendars>().consentQuery = QString::fromLatin1(c.query);
        auto refused = awaitTask(calendars->connect(QStringLiteral("microsoft"), session));
        EXPECT_EQ(browserExitCode(), 0);
        const auto error = refused.errorAs<APIError>();
        ASSERT_TRUE(error) << c.query;
        EXPECT_EQ(error->status(), 400);
        EXPECT_EQ(error->code().toStdString(), c.code);
    }
    // Addresses that are no answer of a connection are refused; the flow waits on.
    for (const char *query : {"calendar=connected", "", "code=abc"}) {
        SCOPED_TRACE(query);
        standin.part<StandinCalendars>().consentQuery = QString::fromLatin1(query);
        auto waiting = calendars->connect(QStringLiteral("microsoft"), session);
        QTRY_VERIFY(session.isActive());
        // Exit code 1 means the redirect was turned down, against 0 for the answers above. The
        // session stays active and would wait on, so the test has to cancel it, which ends the
        // task with false and no error.
        EXPECT_EQ(browserExitCode(), 1);
        EXPECT_TRUE(session.isActive());
        session.cancel();
        const auto cancelled = awaitTask(std::move(waiting));
        ASSERT_TRUE(cancelled.ok()) << cancelled.errorText();
        EXPECT_FALSE(*cancelled.value);
    }
    EXPECT_EQ(standin.count("POST", "/v1/calendar/connect/complete"), 0);
}

TEST_F(CalendarStoreTest, ConnectGuards)
{
    calendars->setUser(QStringLiteral("u1"));
    QTRY_VERIFY(!calendars->isRefreshing());

    // Another user signs in while the browser is open: nothing is completed for
    // them, also before the store has heard of the new user.
    for (const bool storeToldOfTheUser : {true, false}) {
        SCOPED_TRACE(storeToldOfTheUser ? "store told" : "store not yet told");
        calendars->setUser(QStringLiteral("u1"));
        // The user changes before the redirect is followed, so the answer comes back to a client
        // signed in as u2. The flag is captured by value because the callback stays set after the
        // loop body ends.
        browser.onOpen = [this, storeToldOfTheUser](const QUrl &url) {
            signInClient("u2");
            if (storeToldOfTheUser)
                calendars->setUser(QStringLiteral("u2"));
            browserRun.emplace(followToApp(url));
        };
        auto changed = awaitTask(calendars->connect(QStringLiteral("google"), session));
        EXPECT_EQ(browserExitCode(), 0);
        ASSERT_TRUE(changed.errorAs<BrowserFlowError>()) << changed.errorText();
        EXPECT_EQ(standin.count("POST", "/v1/calendar/connect/complete"), 0);
        EXPECT_TRUE(standin.part<StandinCalendars>().connections["u2"].isEmpty());
    }

    // The store goes away while the service prepares the connection: no browser opens.
    const auto opened = browser.opened.size();
    standin.addFault(StandinFault::slow("POST", "/v1/calendar/connections/:provider", 100ms));
    // The task is still waiting on the slowed answer when the store is destroyed. It must notice
    // that, end with false rather than an error, and leave the count of opened pages unchanged.
    auto orphaned = calendars->connect(QStringLiteral("google"), session);
    calendars.reset();
    auto gone = awaitTask(std::move(orphaned));
    ASSERT_TRUE(gone.ok()) << gone.errorText();
    EXPECT_FALSE(*gone.value);
    EXPECT_EQ(browser.opened.size(), opened);
    calendars = std::make_unique<CalendarStore>(client.get(), &clock, SecureRandom::system(), amsterdam);

    // The provider goes into the path as one segment.
    browser.onOpen = nullptr;
    auto odd = awaitTask(calendars->connect(QStringLiteral("google/../x"), session));
    EXPECT_FALSE(odd.ok());
    // Each slash is encoded as %2F. Left raw, the dots would step back out of google and the path
    // would name x instead.
    EXPECT_EQ(standin.requests("POST", "/v1/calendar/connections/:provider").last().rawPath,
              "/v1/calendar/connections/google%2F..%2Fx");
}

TEST_F(CalendarStoreTest, DisconnectRemovesItsEventsAndWaitsForARefresh)
{
    auto &state = standin.part<StandinCalendars>();
    state.connections["u1"] = QJsonArray{connectionJson("c1"), connectionJson("c2")};
    state.events["u1"] = QJsonArray{eventJson("only-c1", at(9, 0), at(11, 0), {"c1"}),
                                    eventJson("both", at(9, 30), at(10, 30), {"c1", "c2"}),
                                    eventJson("nowhere", at(9, 40), at(10, 40), {})};
    calendars->setUser(QStringLiteral("u1"));
    QTRY_VERIFY(!calendars->isRefreshing());
    // At 10:00 all three events are under way. The automatic choice would go to a later start than
    // that of only-c1, so event() returning only-c1 shows the pick at work.
    calendars->setChoice(CalendarChoice::picked(calendars->events().first()));
    ASSERT_EQ(calendars->event(clock.wallNow())->id, "only-c1");

    state.events["u1"] = QJsonArray{eventJson("both", at(9, 30), at(10, 30), {"c2"})};
    // Slowing one request of the closing refresh holds disconnect open, so the checks below can
    // see the store after the DELETE but before fresh data arrives.
    standin.addFault(StandinFault::slow("GET", "/v1/calendar/providers", 100ms));
    standin.clearLog();
    auto disconnecting = calendars->disconnect(QStringLiteral("c1"));
    QTRY_COMPARE(standin.count("DELETE", "/v1/calendar/connections/:id"), 1);
    QTRY_COMPARE(calendars->connections().size(), 1);
    // only-c1 loses its single calendar and goes, nowhere has none to keep it, and both stays
    // through c2. The pick pointed at a removed event, so the choice falls back to automatic.
    EXPECT_EQ(ids(calendars->events()), QStringList{"both"});
    EXPECT_EQ(calendars->choice().kind(), CalendarChoice::Kind::Automatic)
        << (calendars->choice().event() ? calendars->choice().event()->id.toStdString() : "");
    EXPECT_EQ(ids(CalendarStore::loadCache("u1")->events), QStringList{"both"});
    ASSERT_TRUE(awaitTask(std::move(disconnecting)).ok());
    EXPECT_EQ(standin.count("GET", "/v1/calendar/connections"), 1);

    // The service refuses: the error reaches the caller, the connection stays.
    auto refused = awaitTask(calendars->disconnect(QStringLiteral("missing")));
    ASSERT_TRUE(refused.errorAs<APIError>());
    EXPECT_EQ(refused.errorAs<APIError>()->status(), 404);
    EXPECT_EQ(calendars->connections().size(), 1);
}
