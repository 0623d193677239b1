/*
 * Pins down the rules that tell which calendar event a recording belongs to, what a picker offers
 * and how an event's time reads. Moments, and zones where they matter, are passed in as arguments,
 * so the tests need no clock, store or service. Many of the rules turn on a boundary, and the
 * tables hold cases on both sides of it. The automatic choice and the picker have different limits
 * near midnight, which one of the tests sets side by side.
 */
#include <gtest/gtest.h>

#include "accounts/EventChoice.h"

namespace {

const QTimeZone amsterdam("Europe/Amsterdam");
const QDate today(2026, 3, 5);

// A moment of a day in Amsterdam: dayOffset from `today`, "HH:mm" or "HH:mm:ss".
QDateTime at(const char *time, int dayOffset = 0, QDate day = today)
{
    // The form with seconds is tried first; "10:00" does not match it, gives an invalid time and
    // is read again as HH:mm.
    QTime t = QTime::fromString(QString::fromLatin1(time), QStringLiteral("HH:mm:ss"));
    if (!t.isValid())
        t = QTime::fromString(QString::fromLatin1(time), QStringLiteral("HH:mm"));
    return QDateTime(day.addDays(dayOffset), t, amsterdam);
}

CalendarEvent event(const char *id, QDateTime start, QDateTime end, const char *status = "confirmed")
{
    CalendarEvent e;
    e.id = QString::fromLatin1(id);
    e.title = e.id;
    e.startsAt = start.toUTC();
    e.endsAt = end.toUTC();
    e.status = QString::fromLatin1(status);
    return e;
}

std::string idOf(const std::optional<CalendarEvent> &e)
{
    return e ? e->id.toStdString() : "-";
}

}

TEST(EventChoice, TheEventOfARecording)
{
    const QDateTime ten = at("10:00");
    const auto underWay = event("under-way", at("09:00"), at("11:00"));
    const auto picked = [](CalendarEvent e) { return CalendarChoice::picked(std::move(e)); };

    struct Case
    {
        const char *what;
        CalendarChoice choice;
        QList<CalendarEvent> events;
        QDateTime t;
        const char *expected;
    };
    // At 10:00 a pick holds if it ended after 07:00, and an end at exactly 07:00 already yields to
    // the automatic choice. Cancellation does not undo a pick, but the automatic choice skips
    // cancelled events. It takes the latest start among the events under way, where the moment of
    // the start counts and that of the end does not; failing that, the soonest one starting up to
    // 15 minutes ahead, 10:15:00 but not 10:15:01.
    const Case cases[] = {
        {"picked, ended 07:30", picked(event("p", at("06:00"), at("07:30"))), {underWay}, ten, "p"},
        {"picked, ended 07:00: automatic", picked(event("p", at("06:00"), at("07:00"))), {underWay}, ten, "under-way"},
        {"picked and since cancelled", picked(event("p", at("09:00"), at("09:30"), "cancelled")), {underWay}, ten, "p"},
        {"the later start of two under way",
         CalendarChoice::automatic(),
         {underWay, event("later", at("09:30"), at("10:30"))},
         ten,
         "later"},
        {"equal starts: the first listed",
         CalendarChoice::automatic(),
         {event("a", at("09:00"), at("10:30")), event("b", at("09:00"), at("11:00"))},
         ten,
         "a"},
        {"begins exactly now: under way",
         CalendarChoice::automatic(),
         {event("now", at("10:00"), at("11:00"))},
         ten,
         "now"},
        {"ends exactly now: nothing", CalendarChoice::automatic(), {event("past", at("09:00"), at("10:00"))}, ten, "-"},
        {"begins in 15 minutes",
         CalendarChoice::automatic(),
         {event("soon", at("10:15:00"), at("11:00"))},
         ten,
         "soon"},
        {"begins in 15 minutes and a second",
         CalendarChoice::automatic(),
         {event("soon", at("10:15:01"), at("11:00"))},
         ten,
         "-"},
        {"cancelled under way, one at 10:05",
         CalendarChoice::automatic(),
         {event("off", at("09:00"), at("11:00"), "cancelled"), event("next", at("10:05"), at("11:00"))},
         ten,
         "next"},
        {"the sooner of two coming",
         CalendarChoice::automatic(),
         {event("first", at("10:05"), at("11:00")), event("second", at("10:10"), at("11:00"))},
         ten,
         "first"},
        {"under way beats about to begin",
         CalendarChoice::automatic(),
         {underWay, event("soon", at("10:01"), at("10:30"))},
         ten,
         "under-way"},
        {"none chosen", CalendarChoice::none(), {underWay}, ten, "-"},
        {"across midnight",
         CalendarChoice::automatic(),
         {event("late", at("00:02", 1), at("01:00", 1))},
         at("23:50"),
         "late"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(idOf(EventChoice::eventAt(c.choice, c.events, c.t)), c.expected) << c.what;

    // Asking never changes the choice; the picked event stays picked.
    const CalendarChoice choice = picked(event("p", at("01:00"), at("02:00")));
    // This pick ended at 02:00, eight hours before ten, so the automatic choice answers although
    // the kind stays Event.
    EXPECT_EQ(idOf(EventChoice::eventAt(choice, {underWay}, ten)), "under-way");
    EXPECT_EQ(choice.kind(), CalendarChoice::Kind::Event);
}

TEST(EventChoice, PickerListsTodayAndTheLastThreeHours)
{
    // At 10:00 the list runs from 07:00 up to midnight: overnight ended at 08:00 and is in, the
    // one ended at 06:59 is out, and a start at 00:00 belongs to tomorrow. At 23:30 the limit has
    // moved to 20:30, which leaves evening.
    const QList<CalendarEvent> events = {
        event("overnight", at("20:00", -1), at("08:00")),
        event("ended-06:59", at("06:00"), at("06:59")),
        event("cancelled", at("09:00"), at("11:00"), "cancelled"),
        event("evening", at("23:55"), at("23:59")),
        event("after-midnight", at("00:00", 1), at("00:30", 1)),
        event("early-tomorrow", at("00:02", 1), at("00:40", 1)),
    };
    const auto ids = [](const QList<CalendarEvent> &list) {
        QStringList out;
        for (const auto &e : list)
            out << e.id;
        return out;
    };
    EXPECT_EQ(ids(EventChoice::pickerEvents(events, at("10:00"), amsterdam)), (QStringList{"overnight", "evening"}));
    EXPECT_EQ(ids(EventChoice::pickerEvents(events, at("23:30"), amsterdam)), (QStringList{"evening"}));
    // The automatic choice reaches past midnight; the picker does not.
    const QList<CalendarEvent> lateNight = {events[0], events[5]};
    EXPECT_EQ(idOf(EventChoice::automaticEvent(lateNight, at("23:50"))), "early-tomorrow");
    EXPECT_TRUE(EventChoice::pickerEvents(lateNight, at("23:50"), amsterdam).isEmpty());
}

TEST(EventChoice, StartOfTomorrowFollowsTheLocalDay)
{
    const QTimeZone havana("America/Havana");
    struct Case
    {
        const char *what;
        QDateTime after;
        QTimeZone zone;
        QDateTime expected;
    };
    // The days of a clock change in Amsterdam are given in UTC. After the March change the city is
    // two hours ahead, so midnight is 22:00Z; after the October one it is one hour ahead, so
    // 23:00Z. At exactly 00:00 the answer is the next midnight, not the same moment.
    const Case cases[] = {
        {"an ordinary day", at("10:00"), amsterdam, at("00:00", 1)},
        {"just before midnight", at("23:59:59"), amsterdam, at("00:00", 1)},
        {"at midnight", at("00:00"), amsterdam, at("00:00", 1)},
        // A 23-hour day: a fixed 24 hours from this morning would overshoot.
        {"spring forward", at("10:00", 0, QDate(2026, 3, 29)), amsterdam,
         QDateTime(QDate(2026, 3, 29), QTime(22, 0), QTimeZone::utc())},
        {"fall back", at("10:00", 0, QDate(2026, 10, 25)), amsterdam,
         QDateTime(QDate(2026, 10, 25), QTime(23, 0), QTimeZone::utc())},
        // Havana moves its clocks at midnight: that day begins at 01:00.
        {"a day without midnight", QDateTime(QDate(2026, 3, 7), QTime(12, 0), havana), havana,
         QDateTime(QDate(2026, 3, 8), QTime(1, 0), havana)},
    };
    for (const Case &c : cases) {
        const QDateTime got = EventChoice::startOfTomorrow(c.after, c.zone);
        EXPECT_EQ(got.toUTC(), c.expected.toUTC()) << c.what << ": " << got.toUTC().toString(Qt::ISODate).toStdString();
    }
}

TEST(EventChoice, TimeTextShowsTimesOnly)
{
    // The event ends a day later, yet no date or day appears in the text. The dash is an en dash
    // between plain spaces; U+202F in the American form is a narrow no-break space.
    const auto e = event("e", at("14:00"), at("15:30", 1));
    EXPECT_EQ(EventChoice::timeText(e, QStringLiteral("en_GB"), amsterdam), QStringLiteral("14:00 \u2013 15:30"));
    // German on an American desktop: the region's clock.
    EXPECT_EQ(EventChoice::timeText(e, QStringLiteral("de_US"), amsterdam),
              QStringLiteral("2:00\u202FPM \u2013 3:30\u202FPM"));
}
