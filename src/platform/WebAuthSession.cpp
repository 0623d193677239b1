/*
 * Drives a browser sign-in as one coroutine: authenticate() checks the address, registers a
 * pending callback with the router, opens the browser and suspends until that pending object
 * finishes. Cancelling, timing out and failing to start the browser all call fail() on the same
 * object, so a single place at the end turns the outcome into a URL or an Error.
 */
#include "platform/WebAuthSession.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>

#include "platform/BrowserLauncher.h"
#include "platform/CallbackRouter.h"
#include "platform/Clock.h"
#include "platform/PlatformLog.h"

const char *WebAuthSession::Error::what() const noexcept
{
    switch (m_kind) {
    case Kind::Cancelled:
        return "the browser sign-in was cancelled";
    case Kind::TimedOut:
        return "the browser sign-in took too long";
    case Kind::NoBrowser:
        return "no web browser could be opened";
    case Kind::NoCallback:
        return "the app cannot receive the browser's answer";
    case Kind::UnsafeAddress:
        return "the sign-in address is not a secure address";
    }
    return "browser sign-in failed";
}

WebAuthSession::WebAuthSession(QObject *parent)
    : WebAuthSession(BrowserLauncher::system(), Clock::system(), CallbackRouter::shared(), parent)
{}

WebAuthSession::WebAuthSession(BrowserLauncher *browser, Clock *clock, CallbackRouter *router, QObject *parent)
    : QObject(parent), m_browser(browser), m_clock(clock), m_router(router)
{}

WebAuthSession::~WebAuthSession()
{
    cancel();
}

bool WebAuthSession::isActive() const
{
    // The pointer is held as a plain QObject and reads null once the router's object is deleted,
    // which counts as inactive.
    auto *pending = qobject_cast<CallbackRouter::Pending *>(m_pending.data());
    return pending && !pending->isDone();
}

void WebAuthSession::cancel()
{
    if (auto *pending = qobject_cast<CallbackRouter::Pending *>(m_pending.data()))
        pending->fail(Error::Kind::Cancelled);
}

namespace {

QCoro::Task<> expireAfter(Clock *clock, std::chrono::milliseconds after, QPointer<CallbackRouter::Pending> pending)
{
    // Nothing here cuts the sleep short when the flow ends early, so it can wake long afterwards;
    // the weak pointer is null by then if the object was deleted.
    co_await clock->sleep(after);
    if (pending)
        pending->fail(WebAuthSession::Error::Kind::TimedOut);
}

}

QCoro::Task<QUrl> WebAuthSession::authenticate(QUrl start, Flow flow, bool allowLoopbackHttp)
{
    if (!isOpenableAddress(start, allowLoopbackHttp)) {
        qCWarning(lcWebAuth) << "refused to open a sign-in address that is not https";
        throw Error(Error::Kind::UnsafeAddress);
    }
    // A refused address has already thrown and left a running flow alone; from here on the older
    // flow is cancelled, even if the router then turns out not to be ready.
    cancel();
    if (!m_router->ensureReady())
        throw Error(Error::Kind::NoCallback);

    QPointer<CallbackRouter::Pending> pending = m_router->begin(flow);
    m_pending = pending.data();
    connect(pending, &CallbackRouter::Pending::finished, this, &WebAuthSession::activeChanged);
    Q_EMIT activeChanged();

    if (!m_browser->open(start))
        pending->fail(Error::Kind::NoBrowser);
    else
        expireAfter(m_clock, timeout, pending);

    // A browser that did not start may have finished the flow already, and waiting for a signal
    // that has gone out would never resume.
    if (!pending->isDone())
        co_await qCoro(pending.data(), &CallbackRouter::Pending::finished);

    // The router owns the outcome; read it before letting it go.
    const QUrl url = pending->url();
    const auto failure = pending->failure();
    // This code can be running inside the object's own finished signal, so its deletion is left to
    // the event loop.
    pending->deleteLater();
    if (failure)
        throw Error(*failure);
    co_return url;
}
