/*
 * Checks which entries the event picker offers, which one it marks and what picking does to the
 * store's choice, first on the model and at the end on the QML view. open() ties the parts
 * together: it moves the clock, saves the prepared cache, and lets a new store load it before the
 * picker is attached. Tests therefore change the cache first and call open() after. The events
 * come from that cache and not from a service.
 */
#include <QQuickItem>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "accounts/CalendarStore.h"
#include "accounts/EventPickerModel.h"
#include "platform/SecureRandom.h"
#include "platform/UserDefaults.h"
#include "service/APIClient.h"
#include "service/L10n.h"
#include "support/ManualClock.h"
#include "support/MemoryTokenStore.h"
#include "support/QmlScene.h"

// The event picker on a calendar store filled from its per-user cache, at
// chosen moments of a day in Amsterdam.
class EventPickerTest : public ::testing::Test
{
protected:
    // Entry texts such as "No event" are compared in English, so the language is fixed. Without a
    // connection in the cache the picker would not show at all.
    void SetUp() override
    {
        L10n::shared()->setPreference(QStringLiteral("en"));
        cache.connections.append(CalendarConnection{.id = "c1", .provider = "google", .status = "active"});
        cache.events = {
            event("standup", "09:00", "09:15"),
            event("sync", "14:00", "14:30", "Weekly sync"),
            event("cancelled", "14:00", "15:00", "Dropped", "cancelled"),
            event("review", "16:00", "17:00"),
        };
    }
    // saveCache writes to UserDefaults, which outlives the fixture; left there, the cache could
    // reach a later test.
    void TearDown() override { UserDefaults::remove(CalendarStore::cacheKey(QStringLiteral("u1"))); }

    static QDateTime at(const char *time, int days = 0)
    {
        return QDateTime(QDate(2026, 3, 5).addDays(days), QTime::fromString(QString::fromLatin1(time), "HH:mm"), zone);
    }
    static CalendarEvent event(const char *id, const char *start, const char *end, const char *title = nullptr,
                               const char *status = "confirmed", int days = 0)
    {
        CalendarEvent e;
        e.id = QString::fromLatin1(id);
        e.title = QString::fromLatin1(title ? title : id);
        e.startsAt = at(start, days).toUTC();
        e.endsAt = at(end, days).toUTC();
        e.status = QString::fromLatin1(status);
        return e;
    }

    // The store of user u1 with the cache, and a picker on it, at `now`.
    void open(const char *now, int days = 0)
    {
        // The order counts: the cache has to be saved before setUser, which loads it, and the
        // clock set before the store and picker work out what is current.
        moveTo(at(now, days));
        CalendarStore::saveCache(QStringLiteral("u1"), cache);
        store = std::make_unique<CalendarStore>(&api, &clock, SecureRandom::system(), zone);
        store->setUser(QStringLiteral("u1"));
        picker.setClock(&clock);
        picker.setStore(store.get());
    }

    // The clock moves by a difference: from 00:00 to 14:10 it advances 51,000,000 ms. The tests
    // here only go forward.
    void moveTo(const QDateTime &when) { clock.advance(std::chrono::milliseconds(clock.wallNow().msecsTo(when))); }

    QStringList texts() const
    {
        QStringList out;
        for (const QVariant &entry : picker.entries())
            out << entry.toMap().value("text").toString();
        return out;
    }

    static inline const QTimeZone zone{"Europe/Amsterdam"};
    // Declared before api, store and picker, which are given its address. Members are destroyed in
    // reverse, so the picker goes before the store, and the store before api and clock.
    ManualClock clock{QDateTime(QDate(2026, 3, 5), QTime(0, 0), QTimeZone("Europe/Amsterdam"))};
    APIClient api{QUrl(QStringLiteral("http://127.0.0.1:9")), std::make_shared<MemoryTokenStore>(), Transport{},
                  &clock};
    CalendarStore::Cache cache;
    std::unique_ptr<CalendarStore> store;
    EventPickerModel picker;
};

TEST_F(EventPickerTest, ListsNoEventThenTheDaysEventsAndMarksTheAutomaticOne)
{
    // sync runs from 14:00 to 14:30 and is the automatic choice. standup ended at 09:15, before
    // the limit of 11:10, so the list is "No event", sync and review.
    open("14:10");
    EXPECT_TRUE(picker.shown());
    EXPECT_EQ(picker.selection(), "sync");
    const QStringList entries = texts();
    ASSERT_GE(entries.size(), 3);
    EXPECT_EQ(entries.first(), "No event");
    EXPECT_FALSE(entries.join('|').contains("Dropped")) << "a cancelled event is never listed";
    EXPECT_TRUE(entries.contains(QStringLiteral("Weekly sync \u00B7 ") + store->timeText(cache.events[1])))
        << qPrintable(entries.join('|'));
    EXPECT_TRUE(store->timeText(cache.events[1]).contains(QStringLiteral(" \u2013 ")));
    EXPECT_EQ(picker.entries().at(picker.selectedIndex()).toMap().value("value"), "sync");

    // Picking the marked event makes it the choice; the mark stays.
    picker.pick(QStringLiteral("sync"));
    EXPECT_EQ(store->choice().kind(), CalendarChoice::Kind::Event);
    EXPECT_EQ(store->choice().event()->id, "sync");
    EXPECT_EQ(picker.selection(), "sync");

    // "No event" is the choice none, and marked even while an event is under way.
    picker.pick(QStringLiteral("none"));
    EXPECT_EQ(store->choice().kind(), CalendarChoice::Kind::None);
    EXPECT_EQ(picker.selection(), "none");
    EXPECT_EQ(picker.selectedIndex(), 0);

    // An event no longer listed counts as none; the picker never goes back to automatic.
    picker.pick(QStringLiteral("review"));
    EXPECT_EQ(store->choice().event()->id, "review");
    picker.pick(QStringLiteral("gone"));
    EXPECT_EQ(store->choice().kind(), CalendarChoice::Kind::None);
}

TEST_F(EventPickerTest, ShowsNothingWithoutACalendarConnection)
{
    cache.connections.clear();
    open("14:10");
    EXPECT_FALSE(picker.shown()) << "even though the store holds events";
}

TEST_F(EventPickerTest, TomorrowsFirstEventIsTheSelectionButNotListed)
{
    // 00:02 is 12 minutes after 23:50, near enough for the automatic choice, but it belongs to
    // tomorrow and the list ends at midnight.
    cache.events = {event("late", "00:02", "00:30", nullptr, "confirmed", 1)};
    open("23:50");
    EXPECT_EQ(picker.selection(), "late");
    EXPECT_EQ(picker.selectedIndex(), -1) << "no entry shows as marked";
    EXPECT_EQ(texts(), QStringList{"No event"});
}

TEST_F(EventPickerTest, AnOldPickedEventGivesWayToTheAutomaticOne)
{
    open("09:05");
    picker.pick(QStringLiteral("standup"));
    moveTo(at("16:30"));
    // Just the clock moved and the store's events are the same, so the picker is told to work out
    // the selection again. At 16:30 the limit is 13:30, and standup ended at 09:15.
    picker.reload();
    EXPECT_EQ(picker.selection(), "review") << "the pick ended more than three hours ago";
    EXPECT_FALSE(texts().join('|').contains("standup"));
}

TEST_F(EventPickerTest, ViewShowsTheMarkedEventAndFollowsTheStore)
{
    // The view reads the time of day itself: an event under way now.
    CalendarEvent now;
    now.id = QStringLiteral("now");
    now.title = QStringLiteral("Weekly sync of the product and design teams");
    // Ten minutes in and twenty to go leaves the test ample time to run before the event ends.
    now.startsAt = QDateTime::currentDateTimeUtc().addSecs(-600);
    now.endsAt = QDateTime::currentDateTimeUtc().addSecs(1200);
    now.status = QStringLiteral("confirmed");
    cache.events = {now};
    open("14:10");
    QmlScene scene({340, 80});
    QQuickItem *view = scene.load("import Brevanto\nEventPicker { width: 320 }",
                                  {{"store", QVariant::fromValue<QObject *>(store.get())}});
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->property("shown").toBool());
    QQuickItem *combo = QmlScene::find(view, QStringLiteral("eventCombo"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->property("displayText").toString(), now.title + QStringLiteral(" \u00B7 ") + store->timeText(now));
    scene.grab(QStringLiteral("event-picker"));

    // Narrow as in the prompt, a long title is shortened but the time stays whole.
    view->setWidth(300);
    view->setProperty("small", true);
    QQuickItem *time = QmlScene::find(view, QStringLiteral("eventTime"));
    ASSERT_NE(time, nullptr);
    QTRY_COMPARE(time->property("text").toString(), QStringLiteral(" \u00B7 ") + store->timeText(now));
    // The time keeps at least its natural width, and its right edge must lie inside the combo, so
    // the title has to give up the room.
    QTRY_VERIFY(time->width() >= time->property("implicitWidth").toReal());
    EXPECT_LE(time->mapToItem(combo, QPointF(time->width(), 0)).x(), combo->width());
    scene.grab(QStringLiteral("event-picker-narrow"));

    // Set on the store directly, with no call on the view, so the text changes only if the view
    // listens to the store.
    store->setChoice(CalendarChoice::none());
    EXPECT_EQ(combo->property("displayText").toString(), "No event");
    EXPECT_FALSE(time->isVisible());
}
