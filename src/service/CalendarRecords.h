#pragma once

#include "service/ServiceJson.h"

#include <QHashFunctions>

// The service's calendar records. Besides answers of the service they are the
// per-user calendar cache on this machine: written with toJson (dates as stored
// seconds) and read back with fromJson(json, DateForm::Stored).

// Which calendar providers the service can connect.
struct CalendarProviders
{
    bool microsoft = false;
    bool google = false;

    static CalendarProviders fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    QJsonObject toJson() const;

    friend bool operator==(const CalendarProviders &, const CalendarProviders &) = default;
};

// One connected calendar account.
struct CalendarConnection
{
    QString id;
    // "google", or anything else for Microsoft 365.
    QString provider;
    QString accountEmail;
    QString name;
    // Drawn as one of eight hues by its lowest three bits.
    qint64 color = 0;
    // "active" while the service can read the calendar; anything else means the
    // user has to connect it again.
    QString status;

    bool isActive() const { return status == QLatin1StringView("active"); }

    static CalendarConnection fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    QJsonObject toJson() const;
};

// One calendar event.
struct CalendarEvent
{
    struct Attendee
    {
        QString email;
        std::optional<QString> name;
        bool isOrganizer = false;

        static Attendee fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
        QJsonObject toJson() const;
        friend bool operator==(const Attendee &, const Attendee &) = default;
    };

    // A calendar that holds the event.
    struct Calendar
    {
        QString connectionId;
        QString name;
        qint64 color = 0;

        static Calendar fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
        QJsonObject toJson() const;
        friend bool operator==(const Calendar &, const Calendar &) = default;
    };

    QString id;
    QString title;
    QDateTime startsAt;
    QDateTime endsAt;
    bool isAllDay = false;
    std::optional<QString> location;
    QString status;
    QList<Attendee> attendees;
    QList<Calendar> calendars;

    static CalendarEvent fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    QJsonObject toJson() const;

    // Events are the same event when id, title, start and end agree; the rest
    // (attendees, status, ...) may be refreshed without the choice of an event
    // counting as changed.
    friend bool operator==(const CalendarEvent &a, const CalendarEvent &b)
    {
        return a.id == b.id && a.title == b.title && a.startsAt == b.startsAt && a.endsAt == b.endsAt;
    }
};

inline size_t qHash(const CalendarEvent &event, size_t seed = 0)
{
    return qHash(event.id, seed);
}

inline size_t qHash(const CalendarEvent::Attendee &a, size_t seed = 0)
{
    return qHashMulti(seed, a.email, a.name.value_or(QString()), a.name.has_value(), a.isOrganizer);
}

inline size_t qHash(const CalendarEvent::Calendar &c, size_t seed = 0)
{
    return qHashMulti(seed, c.connectionId, c.name, c.color);
}
