#pragma once

#include <QHash>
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

// Keeps the one pending session of each flow and gives a callback address to
// it, at most once. An address for which no session of its flow waits is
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

    // A new waiting session for the flow; a session of the same flow still
    // waiting is cancelled (only one can be the one the browser returns to).
    Pending *begin(WebAuthSession::Flow flow);

    // Gives the address to the waiting session of its flow; false (refused)
    // when none waits or the address names no flow.
    bool deliver(const QUrl &url);

    static std::optional<WebAuthSession::Flow> flowOf(const QUrl &url);

private:
    bool m_listen;
    CallbackServer *m_server = nullptr;
    bool m_handlerInstalled = false;
    QHash<int, QPointer<Pending>> m_pending;
};
