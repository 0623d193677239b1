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
    explicit PendingCallback(WebAuthSession::Flow flow, QObject *parent = nullptr) : QObject(parent), m_flow(flow) {}
    WebAuthSession::Flow flow() const { return m_flow; }
    bool isDone() const { return m_done; }
    const QUrl &url() const { return m_url; }
    std::optional<WebAuthSession::Error::Kind> failure() const { return m_failure; }
    void succeed(const QUrl &url);
    void fail(WebAuthSession::Error::Kind kind);
Q_SIGNALS:
    void finished();

private:
    WebAuthSession::Flow m_flow;
    bool m_done = false;
    QUrl m_url;
    std::optional<WebAuthSession::Error::Kind> m_failure;
};

// Keeps the one pending browser session and gives it a callback address, at
// most once. Only one session can wait at a time (the browser returns to one),
// so a brevanto: address goes to it whatever its host or path, when it carries
// what the end of that session's flow carries (callbackFits). An address with
// no session waiting, or one that does not fit, is refused and the session
// keeps waiting: a link planted in a web page or another app can neither sign
// the user in, complete a connection nobody started, nor end a real one.
// Whether a callback address is one the flow's end could have sent: a sign-in
// ends on a "code", or on an "error" the service names; a calendar connection
// on its "calendar" item, with the "result" when the connection was made.
bool callbackFits(WebAuthSession::Flow flow, const QUrl &url);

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
    // none waits, the address is of another scheme or does not fit the flow.
    bool deliver(const QUrl &url);

private:
    bool m_listen;
    CallbackServer *m_server = nullptr;
    bool m_handlerInstalled = false;
    QPointer<Pending> m_pending;
};
