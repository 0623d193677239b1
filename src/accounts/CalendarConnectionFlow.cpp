// Connecting and disconnecting a calendar: the service holds the connections;
// the store asks it to add or remove one and then brings its copy up to date.
#include "accounts/CalendarStore.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

#include "accounts/AccountTexts.h"
#include "accounts/AccountsLog.h"
#include "accounts/BrowserFlowError.h"
#include "accounts/Pkce.h"
#include "accounts/ServiceCalls.h"
#include "platform/BrowserLauncher.h"
#include "platform/WebAuthSession.h"
#include "service/APIClient.h"
#include "service/APIError.h"
#include "service/AppConfig.h"

namespace {

// The answer to starting a connection: where the browser goes.
struct Start
{
    QUrl url;
    static Start fromJson(const QJsonValue &json, DateForm dates = DateForm::Service)
    {
        // Strict parsing refuses malformed addresses instead of repairing them. The scheme check
        // catches what is valid but relative: "/start" parses, has no scheme and ends as a
        // DecodeError.
        const JsonReader r(json, "CalendarConnectStart", dates);
        const QUrl url(r.string("url"), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            throw DecodeError(QStringLiteral("url"), QStringLiteral("not an address"),
                              QStringLiteral("CalendarConnectStart"));
        return {url};
    }
};

}

// Two service calls enclose the browser step. The first sends the challenge and gets the address
// to open; the last sends the browser's result with the verifier, which until then stays in this
// coroutine. Each wait may outlast the store, so `self` is checked before members are used again.
QCoro::Task<bool> CalendarStore::connect(QString provider, WebAuthSession &session)
{
    QPointer<CalendarStore> self(this);
    const std::optional<Pkce> pkce = makePKCE(m_random);
    if (!pkce)
        throw BrowserFlowError(BrowserFlowError::Kind::NoSecureRandom);
    // User and session generation are taken before the first wait, so that a change at any later
    // moment up to the browser's answer shows in the comparison below.
    const std::optional<QString> user = m_userId;
    // The client may learn of a new session before this store learns of its user.
    const QUuid generation = m_api->sessionGeneration();

    // Endpoints are built before the co_await: GCC 12 mishandles braced lists inside one.
    const Endpoint startCall =
        Endpoint::json("POST", Endpoint::pathWith({u"v1", u"calendar", u"connections", provider}),
                       QJsonObject{{QStringLiteral("codeChallenge"), pkce->challenge}});
    const Start start = co_await m_api->request<Start>(startCall);
    if (!self)
        co_return false;
    // Plain http only where the service itself is this machine (development, tests).
    const bool loopback =
        AppConfig::isLoopbackHost(m_api->makeRequest(ServiceCalls::get(QStringLiteral("/v1/"))).url().host());
    if (!isOpenableAddress(start.url, loopback))
        throw BrowserFlowError(BrowserFlowError::Kind::UnsafeAddress);

    QUrl callback;
    try {
        callback = co_await session.authenticate(start.url, WebAuthSession::Flow::Calendar, loopback);
    } catch (const WebAuthSession::Error &error) {
        // Cancelling is an ordinary outcome and returns false; the other kinds become errors with
        // a text for the user. TimedOut leaves the switch and reaches the throw below it.
        switch (error.kind()) {
        case WebAuthSession::Error::Kind::Cancelled:
            co_return false;
        case WebAuthSession::Error::Kind::NoBrowser:
            throw BrowserFlowError(BrowserFlowError::Kind::NoBrowser);
        case WebAuthSession::Error::Kind::NoCallback:
            throw BrowserFlowError(BrowserFlowError::Kind::NoCallback);
        case WebAuthSession::Error::Kind::UnsafeAddress:
            throw BrowserFlowError(BrowserFlowError::Kind::UnsafeAddress);
        case WebAuthSession::Error::Kind::TimedOut:
            break;
        }
        throw BrowserFlowError(BrowserFlowError::Kind::TimedOut);
    }
    if (!self)
        co_return false;
    // The browser was opened for the user of that moment; the connection it
    // made must not be completed into another user's account.
    if (m_userId != user || m_api->sessionGeneration() != generation) {
        qCInfo(lcCalendar) << "calendar connection dropped: the signed-in user changed while the browser was open";
        throw BrowserFlowError(BrowserFlowError::Kind::AccountChanged);
    }

    // queryValue treats an empty value as absent, so "calendar=connected&result=" fails just as a
    // missing result does, with the reason "unknown" if none is given. Only "calendar=connected"
    // with a non-empty result goes on.
    const QUrlQuery query(callback);
    const auto connected = queryValue(QStringLiteral("calendar"), query);
    const auto result = queryValue(QStringLiteral("result"), query);
    if (connected != QLatin1String("connected") || !result) {
        const QString reason = queryValue(QStringLiteral("reason"), query).value_or(QStringLiteral("unknown"));
        throw APIError(400, reason, calendarConnectErrorMessage(reason));
    }

    const Endpoint completeCall = Endpoint::json(
        "POST", QStringLiteral("/v1/calendar/connect/complete"),
        QJsonObject{{QStringLiteral("result"), *result}, {QStringLiteral("codeVerifier"), pkce->verifier}});
    const CalendarConnection connection = co_await m_api->request<CalendarConnection>(completeCall);
    // The user can also change during this last call. The lists then belong to someone else, so
    // the new connection is not added to them.
    if (!self || m_userId != user)
        co_return false;
    QList<CalendarConnection> connections = m_connections;
    // Removing the same id first keeps one row per connection when the service answers with one
    // already listed; that row moves to the end.
    connections.removeIf([&](const CalendarConnection &c) { return c.id == connection.id; });
    connections.append(connection);
    setConnections(connections);
    // Not awaited: the QCoro task starts at once and runs on by itself, so the caller gets its
    // answer without waiting for the delayed refreshes.
    refreshSoon();
    co_return true;
}

// The service goes first: if the request throws, the lists, the choice and the cache here stay as
// they were.
QCoro::Task<> CalendarStore::disconnect(QString connectionId)
{
    QPointer<CalendarStore> self(this);
    const std::optional<QString> user = m_userId;
    const Endpoint deleteCall =
        ServiceCalls::call("DELETE", Endpoint::pathWith({u"v1", u"calendar", u"connections", connectionId}));
    co_await m_api->request<Ok>(deleteCall);
    if (!self || m_userId != user)
        co_return;

    QList<CalendarConnection> connections = m_connections;
    connections.removeIf([&](const CalendarConnection &c) { return c.id == connectionId; });
    setConnections(connections);

    QList<CalendarEvent> events = m_events;
    // An event goes only if all its calendars come from this connection; one shared by connections
    // A and B survives the removal of A. An event that lists no calendars goes too, as all_of is
    // true for an empty range.
    events.removeIf([&](const CalendarEvent &e) {
        return std::all_of(e.calendars.cbegin(), e.calendars.cend(),
                           [&](const CalendarEvent::Calendar &c) { return c.connectionId == connectionId; });
    });
    setEvents(events);

    // Must follow setEvents, because it looks for the chosen event in the shortened list. A choice
    // that is gone falls back to automatic.
    if (m_choice.kind() == Choice::Kind::Event && !m_events.contains(*m_choice.event()))
        setChoice(Choice::automatic());
    // Saved before the refresh, so that the removal is kept even if the refresh fails.
    saveCurrentCache();
    co_await refreshAndWait();
}
