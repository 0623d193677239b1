#pragma once

#include <QDateTime>
#include <QString>

// Texts a new recording carries to the service: its title and its creation time.
namespace RecordingTitles {

// A calendar event's title, shortened by whole characters to at most 200 UTF-16 units.
QString eventTitle(const QString &title);

// "Meeting <date and time>" in the interface language, for a recording without an event.
QString defaultMeetingTitle(const QDateTime &now);

// ISO 8601 in UTC with milliseconds ("2024-03-05T14:07:09.250Z") of the earlier of
// createdAt and now: a creation time in the future (a clock that was set back) is sent as now.
QString recordedAtString(const QDateTime &createdAt, const QDateTime &now);

}
