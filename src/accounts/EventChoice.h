#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QTimeZone>
#include <chrono>
#include <optional>

#include "service/CalendarRecords.h"

// Which calendar event the next recording belongs to: the one the user picked,
// none at all, or (automatic) the one under way or about to begin.
class CalendarChoice
{
public:
    enum class Kind { Event, Automatic, None };

    CalendarChoice() = default;
    static CalendarChoice automatic() { return {}; }
    static CalendarChoice none() { return CalendarChoice(Kind::None, std::nullopt); }
    static CalendarChoice picked(CalendarEvent event) { return CalendarChoice(Kind::Event, std::move(event)); }

    Kind kind() const { return m_kind; }
    // The picked event; only for Kind::Event.
    const std::optional<CalendarEvent> &event() const { return m_event; }

    // Picked events compare by the event's own equality (id, title, times).
    friend bool operator==(const CalendarChoice &, const CalendarChoice &) = default;

private:
    CalendarChoice(Kind kind, std::optional<CalendarEvent> event) : m_kind(kind), m_event(std::move(event)) {}

    Kind m_kind = Kind::Automatic;
    std::optional<CalendarEvent> m_event;
};

// The rules over a list of events ordered by start, earliest first. Times are
// compared as instants; "tomorrow" is a day of the given time zone.
namespace EventChoice {

// A picked event still counts this long after its end; the picker keeps
// events this long after their end.
inline constexpr std::chrono::seconds lookBack{10800};
// With nothing under way, an event beginning within this time is chosen.
inline constexpr std::chrono::seconds lookAhead{900};

bool isCancelled(const CalendarEvent &event);

// The start of the calendar day after the one holding `after`, in `zone`; on a
// day that begins late (a clock change at midnight) the first moment that exists.
QDateTime startOfTomorrow(const QDateTime &after, const QTimeZone &zone = QTimeZone::systemTimeZone());

// The event under way that began last (the first of equal starts), else the
// first that begins within lookAhead; cancelled events never.
std::optional<CalendarEvent> automaticEvent(const QList<CalendarEvent> &events, const QDateTime &at);

// The event of a recording that starts at `at` under the given choice.
std::optional<CalendarEvent> eventAt(const CalendarChoice &choice, const QList<CalendarEvent> &events,
                                     const QDateTime &at);

// What the picker lists: not cancelled, ended less than lookBack ago, and
// beginning before tomorrow.
QList<CalendarEvent> pickerEvents(const QList<CalendarEvent> &events, const QDateTime &at,
                                  const QTimeZone &zone = QTimeZone::systemTimeZone());

// "14:00 – 15:30": both times in the clock of the ICU locale `localeName`
// ("de_US" writes "2:00 PM"), never a date.
QString timeText(const CalendarEvent &event, const QString &localeName,
                 const QTimeZone &zone = QTimeZone::systemTimeZone());

}
