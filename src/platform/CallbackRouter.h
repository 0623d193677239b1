#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>

#include "platform/WebAuthSession.h"

class CallbackServer;

// The outcome of one waiting session: a callback address or a failure.
class PendingCallback : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool isDone() const { return m_done; }
    const QUrl &url() const { return m_url; }
    std::optional<WebAuthSession::Error::Kind> failure() const { return m_failure; }
    void succeed(const QUrl &url);
    void fail(WebAuthSession::Error::Kind kind);
signals:
    void finished();

private:
    bool m_done = false;
    QUrl m_url;
    std::optional<WebAuthSession::Error::Kind> m_failure;
};

// Keeps the one pending browser session and gives it a callback address, at
// most once. Only one session can wait at a time (the browser returns to one),
// so any brevanto: address goes to it, whatever its host or path: the flow
// reads what it needs from the address. An address with no session waiting is
// refused, so a link planted in a web page or another app cannot sign the
// user in or complete a connection nobody started.
class CallbackRouter : public QObject
{
    Q_OBJECT
public:
    using Pending = PendingCallback;

    // `listen` false: no socket (tests deliver addresses themselves).
    explicit CallbackRouter(bool listen = true, QObject *parent = nullptr);
    ~CallbackRouter() override;

    // The process-wide router, listening on the callback socket.
    static CallbackRouter *shared();

    // Makes sure callbacks can reach the app; false when they cannot.
    bool ensureReady();

    // A new waiting session for the flow; a session still waiting (of any
    // flow) is cancelled: only one can be the one the browser returns to.
    Pending *begin(WebAuthSession::Flow flow);

    // Gives a brevanto: address to the waiting session; false (refused) when
    // none waits or the address is of another scheme.
    bool deliver(const QUrl &url);

private:
    bool m_listen;
    CallbackServer *m_server = nullptr;
    bool m_handlerInstalled = false;
    QPointer<Pending> m_pending;
};
