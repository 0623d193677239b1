/*
 * Converts calendar providers, connections and events between JSON and structs in both directions.
 * The two directions mirror each other: each toJson writes the keys its fromJson reads, so a key
 * renamed or added on one side must be changed on the other. An event nests its attendees and
 * calendars, which are converted by their own pair of methods.
 */
#include "service/CalendarRecords.h"

CalendarProviders CalendarProviders::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "CalendarProviders", dates);
    // Both values are booleans filled by position, so a swapped order would compile and exchange
    // the providers.
    return {r.boolean("microsoft"), r.boolean("google")};
}

QJsonObject CalendarProviders::toJson() const
{
    return {{QStringLiteral("microsoft"), microsoft}, {QStringLiteral("google"), google}};
}

CalendarConnection CalendarConnection::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "CalendarConnection", dates);
    // Positional again, with five strings among the six values; the order must stay that of the
    // members in CalendarConnection. provider and status are kept as plain text, so a value
    // unknown to this build does not fail here and is written back unchanged.
    return {r.string("id"),   r.string("provider"), r.string("accountEmail"),
            r.string("name"), r.integer("color"),   r.string("status")};
}

QJsonObject CalendarConnection::toJson() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("provider"), provider},
        {QStringLiteral("accountEmail"), accountEmail},
        {QStringLiteral("name"), name},
        {QStringLiteral("color"), color},
        {QStringLiteral("status"), status},
    };
}

CalendarEvent::Attendee CalendarEvent::Attendee::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "CalendarEvent.Attendee", dates);
    // Only the name may be missing; an attendee then has just the address to be shown by.
    return {r.string("email"), r.optionalString("name"), r.boolean("isOrganizer")};
}

QJsonObject CalendarEvent::Attendee::toJson() const
{
    QJsonObject o{{QStringLiteral("email"), email}, {QStringLiteral("isOrganizer"), isOrganizer}};
    // Added after the fixed members because it may be unset, and reading it back must give an
    // unset name again, not an empty one.
    putOptional(o, "name", name);
    return o;
}

CalendarEvent::Calendar CalendarEvent::Calendar::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "CalendarEvent.Calendar", dates);
    // connectionId matches the event to a connection, while name and color come with the event
    // itself, so no lookup is needed to read them.
    return {r.string("connectionId"), r.string("name"), r.integer("color")};
}

QJsonObject CalendarEvent::Calendar::toJson() const
{
    return {{QStringLiteral("connectionId"), connectionId},
            {QStringLiteral("name"), name},
            {QStringLiteral("color"), color}};
}

CalendarEvent CalendarEvent::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "CalendarEvent", dates);
    CalendarEvent e;
    e.id = r.string("id");
    e.title = r.string("title");
    e.startsAt = r.date("startsAt");
    e.endsAt = r.date("endsAt");
    e.isAllDay = r.boolean("isAllDay");
    e.location = r.optionalString("location");
    e.status = r.string("status");
    // Both are lists, so one event can belong to several calendars at once, each entry with its
    // own connectionId.
    e.attendees = r.list<Attendee>("attendees");
    e.calendars = r.list<Calendar>("calendars");
    return e;
}

QJsonObject CalendarEvent::toJson() const
{
    // The times go through dateToJson since JSON has no date type. Both lists are written even
    // when empty, so their keys are present for the reader.
    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("startsAt"), dateToJson(startsAt)},
        {QStringLiteral("endsAt"), dateToJson(endsAt)},
        {QStringLiteral("isAllDay"), isAllDay},
        {QStringLiteral("status"), status},
        {QStringLiteral("attendees"), toJsonArray(attendees)},
        {QStringLiteral("calendars"), toJsonArray(calendars)},
    };
    putOptional(o, "location", location);
    return o;
}
