#include "RecordFixtures.h"

#include "service/CalendarRecords.h"

namespace {

const char *const serviceEvent = R"({
  "id":"e1","title":"Weekly","startsAt":"2025-03-05T09:00:00Z","endsAt":"2025-03-05T09:30:00.500+01:00",
  "isAllDay":false,"location":"Room 4","status":"confirmed",
  "attendees":[{"email":"a@example.com","name":"Ann","isOrganizer":true},{"email":"b@example.com","isOrganizer":false}],
  "calendars":[{"connectionId":"c1","name":"Work","color":5}]})";

TEST(CalendarEventRecord, DecodesAnswersAndRefusesIncompleteOnes)
{
    const CalendarEvent e = CalendarEvent::fromJson(obj(serviceEvent));
    EXPECT_EQ(e.endsAt, utc("2025-03-05T08:30:00.500Z"));
    EXPECT_EQ(e.location, u"Room 4"_s);
    ASSERT_EQ(e.attendees.size(), 2);
    EXPECT_FALSE(e.attendees[1].name.has_value());
    EXPECT_EQ(e.calendars.value(0).color, 5);

    const QJsonObject base = obj(serviceEvent);
    const CalendarEvent noPlace = CalendarEvent::fromJson(without(base, "location"));
    EXPECT_FALSE(noPlace.location.has_value());
    EXPECT_FALSE(noPlace.toJson().contains(u"location"_s));

    struct Case
    {
        QJsonObject json;
        const char *error;
    };
    const Case cases[] = {
        {without(base, "attendees"), "CalendarEvent: attendees: missing"},
        {with(base, "startsAt", u"2025-03-05"_s), "CalendarEvent: startsAt: Invalid date 2025-03-05"},
        {with(base, "isAllDay", u"false"_s), "CalendarEvent: isAllDay: expected a boolean, got a string"},
        {with(base, "calendars", val(R"([{"connectionId":"c1","name":"Work"}])")),
         "CalendarEvent: calendars[0].color: missing"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodeFailure([&] { CalendarEvent::fromJson(c.json); }), QString::fromUtf8(c.error));
}

TEST(CalendarCache, RecordsRoundTripInTheStoredForm)
{
    const CalendarEvent e = CalendarEvent::fromJson(obj(serviceEvent));
    const QJsonObject stored = e.toJson();
    EXPECT_TRUE(stored.value(u"startsAt"_s).isDouble());
    const CalendarEvent back = CalendarEvent::fromJson(stored, DateForm::Stored);
    // Compare every field, not just the event's identity.
    EXPECT_EQ(back.toJson(), stored);
    EXPECT_EQ(back.startsAt, e.startsAt);
    EXPECT_EQ(back.attendees, e.attendees);
    // The service's form expects date strings.
    EXPECT_EQ(decodeFailure([&] { CalendarEvent::fromJson(stored); }),
              u"CalendarEvent: startsAt: expected a date string, got a number"_s);

    const CalendarConnection c = CalendarConnection::fromJson(obj(
        R"({"id":"c1","provider":"google","accountEmail":"a@example.com","name":"Work","color":11,"status":"expired"})"));
    EXPECT_FALSE(c.isActive());
    EXPECT_EQ(CalendarConnection::fromJson(c.toJson(), DateForm::Stored).toJson(), c.toJson());
    const CalendarProviders p{true, false};
    EXPECT_EQ(CalendarProviders::fromJson(p.toJson(), DateForm::Stored), p);
    EXPECT_FALSE(decodeFailure([] { CalendarProviders::fromJson(obj(R"({"microsoft":true})")); }).isEmpty());
}

TEST(CalendarEventRecord, EqualityLooksAtIdTitleAndTimesOnly)
{
    const CalendarEvent a = CalendarEvent::fromJson(obj(serviceEvent));
    CalendarEvent b = a;
    b.attendees.clear();
    b.status = u"cancelled"_s;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    CalendarEvent renamed = a;
    renamed.title = u"Other"_s;
    EXPECT_NE(a, renamed);
    EXPECT_EQ(qHash(a), qHash(renamed));
}

} // namespace
