#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QUrlQuery>
#include <QCoro/QCoroTask>
#include <optional>

#include "accounts/EventChoice.h"
#include "service/CalendarRecords.h"
#include "service/SingleFlight.h"

class APIClient;
class Clock;
class SecureRandom;
class WebAuthSession;

// The active user's calendar data: which providers the service can connect,
// the user's connections and the events around now, kept per user in the
// settings so they show at once after a launch, refreshed from the service
// with one refresh at a time. Also holds the choice of the next recording's
// event. One per process, main thread; it never reports a refresh failure.
class CalendarStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString userId READ userIdText NOTIFY userIdChanged)
    Q_PROPERTY(bool refreshing READ isRefreshing NOTIFY refreshTaskChanged)
public:
    using Choice = CalendarChoice;

    // What is kept per user under "calendarCache.<user id>".
    struct Cache
    {
        CalendarProviders providers;
        QList<CalendarConnection> connections;
        QList<CalendarEvent> events;

        static Cache fromJson(const QJsonValue &json, DateForm dates = DateForm::Stored);
        QJsonObject toJson() const;
    };

    // Refreshes after a connect, when the service has had time to read the new calendar.
    static constexpr std::chrono::seconds firstRefreshDelay{3};
    static constexpr std::chrono::seconds secondRefreshDelay{10};

    explicit CalendarStore(QObject *parent = nullptr);
    // For tests: another client, clock, random source or time zone.
    CalendarStore(APIClient *api, Clock *clock, SecureRandom *random, QTimeZone zone, QObject *parent = nullptr);
    ~CalendarStore() override;

    const std::optional<CalendarProviders> &providers() const { return m_providers; }
    const QList<CalendarConnection> &connections() const { return m_connections; }
    const QList<CalendarEvent> &events() const { return m_events; }
    const Choice &choice() const { return m_choice; }
    void setChoice(const Choice &choice);
    const std::optional<QString> &userId() const { return m_userId; }
    QString userIdText() const { return m_userId.value_or(QString()); }
    bool isRefreshing() const { return m_refresh.isRunning(); }

    // Follows the active user (none when nobody is).
    void setUser(const std::optional<QString> &id);
    // Starts a refresh unless one runs; returns at once.
    void refresh();
    // Joins the refresh under way, or starts one, and waits for it.
    QCoro::Task<> refreshAndWait();
    // A refresh 3 s from now and another 10 s after that one.
    QCoro::Task<> refreshSoon();

    // The event of a recording starting at `at` (the choice and the rules of EventChoice).
    std::optional<CalendarEvent> event(const QDateTime &at) const;
    std::optional<CalendarEvent> automaticEvent(const QDateTime &at) const;
    QList<CalendarEvent> pickerEvents(const QDateTime &at) const;
    QString timeText(const CalendarEvent &event) const;
    QDateTime startOfTomorrow(const QDateTime &after) const;

    // The events request's window around `now`: 3 hours back, forward to the
    // end of today or 15 minutes, whichever is later.
    std::pair<QDateTime, QDateTime> eventsWindow(const QDateTime &now) const;

    // Connects a calendar of the provider through the browser. True when a
    // connection was added; false when the user cancelled. Throws APIError,
    // or BrowserFlowError (also when the signed-in user changed while the
    // browser was open: the connection is then not completed).
    QCoro::Task<bool> connect(QString provider, WebAuthSession &session);
    // Deletes a connection at the service, then here, with the events that
    // came only from it.
    QCoro::Task<> disconnect(QString connectionId);

    static std::optional<Cache> loadCache(const QString &userId);
    static void saveCache(const QString &userId, const Cache &cache);
    static QString cacheKey(const QString &userId);
    static std::optional<QString> queryValue(const QString &name, const QUrlQuery &query);

Q_SIGNALS:
    void providersChanged();
    void connectionsChanged();
    void eventsChanged();
    void choiceChanged();
    void userIdChanged();
    void refreshTaskChanged();

private:
    void setProviders(const std::optional<CalendarProviders> &providers);
    void setConnections(const QList<CalendarConnection> &connections);
    void setEvents(const QList<CalendarEvent> &events);
    QCoro::Task<> reload();
    QCoro::Task<> runRefresh();
    void saveCurrentCache();

    APIClient *m_api;
    Clock *m_clock;
    SecureRandom *m_random;
    QTimeZone m_zone;
    std::optional<CalendarProviders> m_providers;
    QList<CalendarConnection> m_connections;
    QList<CalendarEvent> m_events;
    Choice m_choice;
    std::optional<QString> m_userId;
    SingleFlight<void> m_refresh;
};
