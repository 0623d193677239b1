/*
 * Keeps one user's calendar providers, connections and events in memory and in the settings, and
 * brings them up to date from the service. A change of user fills memory from the settings first,
 * then asks for a refresh. A reload gathers its answers in local variables and commits them
 * together, only if the user is still the one it began with. Refreshes share one SingleFlight, so
 * a caller who arrives during a run joins it. Questions about events go to EventChoice with this
 * store's list, choice or time zone.
 */
#include "accounts/CalendarStore.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <algorithm>

#include "accounts/AccountsLog.h"
#include "accounts/ServiceCalls.h"
#include "platform/Clock.h"
#include "platform/SecureRandom.h"
#include "platform/UserDefaults.h"
#include "service/APIClient.h"
#include "service/L10n.h"

namespace {

// The service's list answers: {"items": [...]}.
template<typename T> struct Items
{
    QList<T> items;
    static Items fromJson(const QJsonValue &json, DateForm dates = DateForm::Service)
    {
        const JsonReader r(json, "Items", dates);
        return {r.list<T>("items")};
    }
};

// Converts to UTC before writing the literal Z and drops fractions of a second: 14:30:15.250 at
// +02:00 gives 12:30:15Z.
QString isoSeconds(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

}

CalendarStore::Cache CalendarStore::Cache::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "CalendarCache", dates);
    return {r.required<CalendarProviders>("providers"), r.list<CalendarConnection>("connections"),
            r.list<CalendarEvent>("events")};
}

QJsonObject CalendarStore::Cache::toJson() const
{
    return {{QStringLiteral("providers"), providers.toJson()},
            {QStringLiteral("connections"), toJsonArray(connections)},
            {QStringLiteral("events"), toJsonArray(events)}};
}

CalendarStore::CalendarStore(QObject *parent)
    : CalendarStore(APIClient::shared(), Clock::system(), SecureRandom::system(), QTimeZone::systemTimeZone(), parent)
{}

CalendarStore::CalendarStore(APIClient *api, Clock *clock, SecureRandom *random, QTimeZone zone, QObject *parent)
    : QObject(parent), m_api(api), m_clock(clock), m_random(random), m_zone(std::move(zone))
{}

CalendarStore::~CalendarStore() = default;

QString CalendarStore::cacheKey(const QString &userId)
{
    return UserDefaults::calendarCache(userId).key();
}

// A cache that can't be decoded counts as no cache, so damaged settings never stop a user change;
// the next successful reload writes it anew.
std::optional<CalendarStore::Cache> CalendarStore::loadCache(const QString &userId)
{
    const QByteArray data = UserDefaults::calendarCache(userId).value();
    if (data.isEmpty())
        return std::nullopt;
    try {
        return decodeJson<Cache>(data, DateForm::Stored);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void CalendarStore::saveCache(const QString &userId, const Cache &cache)
{
    UserDefaults::calendarCache(userId).set(QJsonDocument(cache.toJson()).toJson(QJsonDocument::Compact));
}

void CalendarStore::saveCurrentCache()
{
    // Providers are unknown until a cache or a reload supplies them. Until then nothing is
    // written, as a stored cache must contain them to be decoded.
    if (m_userId && m_providers)
        saveCache(*m_userId, {*m_providers, m_connections, m_events});
}

std::optional<QString> CalendarStore::queryValue(const QString &name, const QUrlQuery &query)
{
    // The first item with the name decides, even when it is empty: "result=&result=x" gives
    // nothing, not "x".
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == name)
            return value.isEmpty() ? std::nullopt : std::optional(value);
    }
    return std::nullopt;
}

void CalendarStore::setProviders(const std::optional<CalendarProviders> &providers)
{
    m_providers = providers;
    Q_EMIT providersChanged();
}

// Signals even when the list is the same, unlike setEvents and setChoice, which stay silent on
// equal values.
void CalendarStore::setConnections(const QList<CalendarConnection> &connections)
{
    m_connections = connections;
    Q_EMIT connectionsChanged();
}

void CalendarStore::setEvents(const QList<CalendarEvent> &events)
{
    if (m_events == events)
        return;
    m_events = events;
    Q_EMIT eventsChanged();
}

void CalendarStore::setChoice(const Choice &choice)
{
    if (m_choice == choice)
        return;
    m_choice = choice;
    Q_EMIT choiceChanged();
}

void CalendarStore::setUser(const std::optional<QString> &id)
{
    if (id == m_userId)
        return;
    // Calendar data stays on this machine only for the user the app works
    // for: whoever replaces a user, signed out or another account, the
    // previous user's copy goes.
    if (m_userId)
        UserDefaults::calendarCache(*m_userId).remove();
    // Set before the data is replaced: a reload still waiting for the previous user compares
    // against this and drops its answer.
    m_userId = id;
    Q_EMIT userIdChanged();
    // A picked event belongs to the previous user, so the choice is reset before the new user's
    // events come in.
    setChoice(Choice::automatic());
    const std::optional<Cache> cache = id ? loadCache(*id) : std::nullopt;
    setConnections(cache ? cache->connections : QList<CalendarConnection>{});
    setEvents(cache ? cache->events : QList<CalendarEvent>{});
    setProviders(cache ? std::optional(cache->providers) : std::nullopt);
    if (id)
        refresh();
}

void CalendarStore::refresh()
{
    if (!m_refresh.isRunning())
        runRefresh();
}

QCoro::Task<> CalendarStore::refreshAndWait()
{
    co_await runRefresh();
}

QCoro::Task<> CalendarStore::runRefresh()
{
    // Read before run(), which itself makes a refresh run. Only the caller who starts the refresh
    // announces it; those who join stay silent.
    const bool starts = !m_refresh.isRunning();
    QPointer<CalendarStore> self(this);
    auto flight = m_refresh.run([this] { return reload(); });
    if (starts)
        Q_EMIT refreshTaskChanged();
    try {
        co_await std::move(flight);
    } catch (...) {
        // A refresh never fails its callers; the data stays as it was.
    }
}

// The second delay counts from the end of the first refresh: if that takes 2 s, the second begins
// 3 + 2 + 10 = 15 s after the call. The store may be destroyed during any of the waits, hence the
// check after each.
QCoro::Task<> CalendarStore::refreshSoon()
{
    QPointer<CalendarStore> self(this);
    co_await m_clock->sleep(firstRefreshDelay);
    if (!self)
        co_return;
    co_await refreshAndWait();
    if (!self)
        co_return;
    co_await m_clock->sleep(secondRefreshDelay);
    if (!self)
        co_return;
    co_await refreshAndWait();
}

// At 14:00 the window runs from 11:00 to midnight. At 23:55 midnight is only five minutes away, so
// the look-ahead wins and the window ends at 00:10.
std::pair<QDateTime, QDateTime> CalendarStore::eventsWindow(const QDateTime &now) const
{
    const QDateTime from = now.addSecs(-EventChoice::lookBack.count());
    const QDateTime tomorrow = startOfTomorrow(now);
    const QDateTime soon = now.addSecs(EventChoice::lookAhead.count());
    return {from, std::max(tomorrow, soon)};
}

QCoro::Task<> CalendarStore::reload()
{
    QPointer<CalendarStore> self(this);
    const std::optional<QString> user = m_userId;
    if (!user) {
        // Queued because the flight still counts as running while this coroutine does; a direct
        // signal would have listeners read `refreshing` as true.
        QMetaObject::invokeMethod(this, &CalendarStore::refreshTaskChanged, Qt::QueuedConnection);
        co_return;
    }
    std::optional<CalendarProviders> providers;
    std::optional<QList<CalendarConnection>> connections;
    QList<CalendarEvent> events;
    try {
        // Both lists are asked for at once; the events only when there are connections.
        auto providersTask =
            m_api->request<CalendarProviders>(ServiceCalls::get(QStringLiteral("/v1/calendar/providers")));
        auto connectionsTask =
            m_api->request<Items<CalendarConnection>>(ServiceCalls::get(QStringLiteral("/v1/calendar/connections")));
        providers = co_await std::move(providersTask);
        connections = (co_await std::move(connectionsTask)).items;
        // Without connections the event list stays empty, and committing it clears the events
        // shown before. `self` is checked because the window needs this store's clock.
        if (!connections->isEmpty() && self) {
            const auto [from, to] = eventsWindow(m_clock->wallNow());
            Endpoint endpoint = ServiceCalls::get(QStringLiteral("/v1/calendar/events"));
            endpoint.query.append({QStringLiteral("from"), isoSeconds(from)});
            endpoint.query.append({QStringLiteral("to"), isoSeconds(to)});
            const auto answer = co_await m_api->request<Items<CalendarEvent>>(endpoint);
            for (const CalendarEvent &event : answer.items) {
                // All-day events are dropped here, so they reach neither the cache nor the picker
                // nor the automatic choice.
                if (!event.isAllDay)
                    events.append(event);
            }
            // Events with the same start keep the order in which the service sent them.
            std::stable_sort(events.begin(), events.end(),
                             [](const CalendarEvent &a, const CalendarEvent &b) { return a.startsAt < b.startsAt; });
        }
    } catch (const std::exception &) {
        // Marks the whole reload as failed, whichever request threw: the check below then refuses
        // the partial answer, and the old data stays.
        providers.reset();
    }
    if (!self)
        co_return;
    // Sent after a failure as well. Being queued, it arrives once the new data below is in place.
    QMetaObject::invokeMethod(this, &CalendarStore::refreshTaskChanged, Qt::QueuedConnection);
    if (!providers || !connections || m_userId != user)
        co_return; // failed, or the data belongs to a user who is gone
    setProviders(providers);
    setConnections(*connections);
    setEvents(events);
    // The choice holds its own copy of the event. It is replaced by the fresh one with the same
    // id, so a new time or title takes effect; a chosen event missing from the answer stays
    // chosen.
    if (m_choice.kind() == Choice::Kind::Event) {
        const QString chosenId = m_choice.event()->id;
        const auto fresh =
            std::find_if(m_events.cbegin(), m_events.cend(), [&](const CalendarEvent &e) { return e.id == chosenId; });
        if (fresh != m_events.cend())
            setChoice(Choice::picked(*fresh));
    }
    saveCurrentCache();
}

std::optional<CalendarEvent> CalendarStore::event(const QDateTime &at) const
{
    return EventChoice::eventAt(m_choice, m_events, at);
}

std::optional<CalendarEvent> CalendarStore::automaticEvent(const QDateTime &at) const
{
    return EventChoice::automaticEvent(m_events, at);
}

QList<CalendarEvent> CalendarStore::pickerEvents(const QDateTime &at) const
{
    return EventChoice::pickerEvents(m_events, at, m_zone);
}

QString CalendarStore::timeText(const CalendarEvent &event) const
{
    return EventChoice::timeText(event, L10n::shared()->regionalLocaleName(), m_zone);
}

QDateTime CalendarStore::startOfTomorrow(const QDateTime &after) const
{
    return EventChoice::startOfTomorrow(after, m_zone);
}
