#include "platform/CallbackRouter.h"

#include "platform/CallbackChannel.h"
#include "platform/UrlHandlerEntry.h"

void PendingCallback::succeed(const QUrl &url)
{
    if (m_done)
        return;
    m_done = true;
    m_url = url;
    emit finished();
}

void PendingCallback::fail(WebAuthSession::Error::Kind kind)
{
    if (m_done)
        return;
    m_done = true;
    m_failure = kind;
    emit finished();
}

CallbackRouter::CallbackRouter(bool listen, QObject *parent) : QObject(parent), m_listen(listen)
{
}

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
    if (!m_handlerInstalled)
        m_handlerInstalled = UrlHandlerEntry::install();
    return true;
}

CallbackRouter::Pending *CallbackRouter::begin(WebAuthSession::Flow flow)
{
    const int key = int(flow);
    if (Pending *old = m_pending.value(key))
        old->fail(WebAuthSession::Error::Kind::Cancelled);
    auto *pending = new Pending(this);
    m_pending.insert(key, pending);
    // However it ends, a finished session no longer waits for anything.
    connect(pending, &Pending::finished, this, [this, key, pending] {
        if (m_pending.value(key) == pending)
            m_pending.remove(key);
    });
    return pending;
}

bool CallbackRouter::deliver(const QUrl &url)
{
    const auto flow = flowOf(url);
    if (!flow)
        return false;
    QPointer<Pending> pending = m_pending.take(int(*flow));
    if (!pending || pending->isDone())
        return false;
    pending->succeed(url);
    return true;
}

std::optional<WebAuthSession::Flow> CallbackRouter::flowOf(const QUrl &url)
{
    if (url.scheme() != QLatin1String("brevanto"))
        return std::nullopt;
    const QString host = url.host();
    if (host == QLatin1String("auth"))
        return WebAuthSession::Flow::SignIn;
    if (host == QLatin1String("calendar"))
        return WebAuthSession::Flow::Calendar;
    return std::nullopt;
}
