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
    Q_UNUSED(flow)
    if (Pending *old = m_pending)
        old->fail(WebAuthSession::Error::Kind::Cancelled);
    auto *pending = new Pending(this);
    m_pending = pending;
    // However it ends, a finished session no longer waits for anything.
    connect(pending, &Pending::finished, this, [this, pending] {
        if (m_pending == pending)
            m_pending = nullptr;
    });
    return pending;
}

bool CallbackRouter::deliver(const QUrl &url)
{
    if (url.scheme() != QLatin1String("brevanto"))
        return false;
    QPointer<Pending> pending = std::exchange(m_pending, nullptr);
    if (!pending || pending->isDone())
        return false;
    pending->succeed(url);
    return true;
}
