/*
 * Works on a start-ordered list of events and an instant passed in as `at`; it reads no clock and
 * keeps no state. `eventAt` resolves a choice to at most one event and falls back on
 * `automaticEvent`, while `pickerEvents` filters the same list for display. Both measure with
 * `lookBack`, so an event listed at an instant still counts at that instant once it is picked.
 */
#include "accounts/EventChoice.h"

#include "service/Formatting.h"

namespace EventChoice {

bool isCancelled(const CalendarEvent &event)
{
    return event.status == QLatin1String("cancelled");
}

QDateTime startOfTomorrow(const QDateTime &after, const QTimeZone &zone)
{
    const QDate today = after.toTimeZone(zone).date();
    const QDateTime start = today.addDays(1).startOfDay(zone);
    if (!start.isValid())
        return after.addSecs(86400);
    return start;
}

std::optional<CalendarEvent> automaticEvent(const QList<CalendarEvent> &events, const QDateTime &at)
{
    const CalendarEvent *underWay = nullptr;
    for (const CalendarEvent &event : events) {
        // An event from 14:00 to 15:00 is under way at 14:00 and no longer at 15:00, so of two
        // back-to-back meetings the later one wins at the boundary.
        if (isCancelled(event) || event.startsAt > at || event.endsAt <= at)
            continue;
        if (!underWay || event.startsAt > underWay->startsAt)
            underWay = &event;
    }
    if (underWay)
        return *underWay;
    const QDateTime horizon = at.addSecs(lookAhead.count());
    for (const CalendarEvent &event : events) {
        // The list order makes the first match the nearest. With 900 seconds of look-ahead, at
        // 13:50 an event at 14:05 is taken and one at 14:06 is not.
        if (!isCancelled(event) && event.startsAt > at && event.startsAt <= horizon)
            return event;
    }
    return std::nullopt;
}

std::optional<CalendarEvent> eventAt(const CalendarChoice &choice, const QList<CalendarEvent> &events,
                                     const QDateTime &at)
{
    switch (choice.kind()) {
    case CalendarChoice::Kind::None:
        return std::nullopt;
    case CalendarChoice::Kind::Event:
        // An event that ended at 12:00 holds until just before 15:00 (10800 seconds), then the
        // automatic rule takes over.
        if (choice.event() && choice.event()->endsAt > at.addSecs(-lookBack.count()))
            return choice.event();
        return automaticEvent(events, at);
    case CalendarChoice::Kind::Automatic:
        break;
    }
    return automaticEvent(events, at);
}

QList<CalendarEvent> pickerEvents(const QList<CalendarEvent> &events, const QDateTime &at, const QTimeZone &zone)
{
    const QDateTime earliestEnd = at.addSecs(-lookBack.count());
    const QDateTime tomorrow = startOfTomorrow(at, zone);
    QList<CalendarEvent> listed;
    for (const CalendarEvent &event : events) {
        if (!isCancelled(event) && event.endsAt > earliestEnd && event.startsAt < tomorrow)
            listed.append(event);
    }
    return listed;
}

QString timeText(const CalendarEvent &event, const QString &localeName, const QTimeZone &zone)
{
    const auto time = [&](const QDateTime &date) {
        return dateText(date, DateStyle::Omitted, TimeStyle::Shortened, localeName, zone);
    };
    return time(event.startsAt) + QStringLiteral(" \u2013 ") + time(event.endsAt);
}

}
