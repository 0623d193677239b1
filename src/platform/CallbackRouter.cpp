/*
 * Matches an incoming address to the one session that waits for it. ensureReady opens the socket
 * and installs the URL handler, begin registers a session, and deliver checks the address with
 * callbackFits before finishing that session. The outcome is stored in the PendingCallback first
 * and then signalled through finished. The bool from deliver travels back through CallbackServer
 * as the reply to the sending process.
 */
#include "platform/CallbackRouter.h"

#include <QLoggingCategory>
#include <QUrlQuery>

#include "platform/CallbackChannel.h"
#include "platform/PlatformLog.h"
#include "platform/UrlHandlerEntry.h"

namespace {

// The first value of a query item; empty when it is missing or has none.
QString firstValue(const QUrlQuery &query, const QString &name)
{
    // The first match decides even when it is empty: "code=&code=x" gives an empty string.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == name)
            return value;
    }
    return {};
}

// The errors the service ends a single sign-on with.
bool isServiceSignInError(const QString &code)
{
    static const QStringList codes{QStringLiteral("sso_cancelled"),        QStringLiteral("sso_failed"),
                                   QStringLiteral("sso_no_email"),         QStringLiteral("sso_email_unverified"),
                                   QStringLiteral("sso_code_invalid"),     QStringLiteral("account_pending_deletion"),
                                   QStringLiteral("auth_method_disabled"), QStringLiteral("account_blocked")};
    return codes.contains(code);
}

}

// For a sign-in, an error outranks a code, so "error=other&code=abc" is refused. For a calendar,
// "calendar=connected" needs a non-empty result, while any other non-empty value fits by itself.
bool callbackFits(WebAuthSession::Flow flow, const QUrl &url)
{
    const QUrlQuery query(url);
    switch (flow) {
    case WebAuthSession::Flow::SignIn: {
        const QString error = firstValue(query, QStringLiteral("error"));
        if (!error.isEmpty())
            return isServiceSignInError(error);
        return !firstValue(query, QStringLiteral("code")).isEmpty();
    }
    case WebAuthSession::Flow::Calendar: {
        const QString calendar = firstValue(query, QStringLiteral("calendar"));
        if (calendar == QLatin1String("connected"))
            return !firstValue(query, QStringLiteral("result")).isEmpty();
        return !calendar.isEmpty(); // a connection not made, with its reason
    }
    }
    return false;
}

void PendingCallback::succeed(const QUrl &url)
{
    if (m_done)
        return;
    // Set before the signal, so a slot that calls succeed or fail again changes nothing: the first
    // outcome stands.
    m_done = true;
    m_url = url;
    Q_EMIT finished();
}

void PendingCallback::fail(WebAuthSession::Error::Kind kind)
{
    if (m_done)
        return;
    m_done = true;
    m_failure = kind;
    Q_EMIT finished();
}

CallbackRouter::CallbackRouter(bool listen, QObject *parent) : QObject(parent), m_listen(listen) {}

CallbackRouter::~CallbackRouter() = default;

CallbackRouter *CallbackRouter::shared()
{
    static auto *router = new CallbackRouter(true);
    return router;
}

bool CallbackRouter::ensureReady()
{
    if (!m_listen)
        return true;
    if (!m_server)
        m_server = new CallbackServer([this](const QUrl &url) { return deliver(url); }, this);
    if (!m_server->listen())
        return false;
    // Tried again on the next call until install returns true.
    if (!m_handlerInstalled)
        m_handlerInstalled = UrlHandlerEntry::install();
    return true;
}

CallbackRouter::Pending *CallbackRouter::begin(WebAuthSession::Flow flow)
{
    // fail emits finished at once, which clears m_pending through the lambda below before the new
    // session is stored.
    if (Pending *old = m_pending)
        old->fail(WebAuthSession::Error::Kind::Cancelled);
    auto *pending = new Pending(flow, this);
    m_pending = pending;
    // However it ends, a finished session no longer waits for anything.
    connect(pending, &Pending::finished, this, [this, pending] {
        // A replaced session that finishes late must not clear its successor.
        if (m_pending == pending)
            m_pending = nullptr;
    });
    return pending;
}

bool CallbackRouter::deliver(const QUrl &url)
{
    if (url.scheme() != QLatin1String("brevanto"))
        return false;
    if (!m_pending || m_pending->isDone())
        return false;
    if (!callbackFits(m_pending->flow(), url)) {
        qCWarning(lcBrowserCallback) << "refused a brevanto: address that does not end the flow under way";
        return false;
    }
    // Emptied before succeed runs its slots, so one of them can begin a new session without losing
    // it afterwards.
    QPointer<Pending> pending = std::exchange(m_pending, nullptr);
    pending->succeed(url);
    return true;
}
