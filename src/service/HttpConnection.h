#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>

#include "service/Transport.h"

class QAbstractSocket;
class HttpExchange;

// HTTP/1.1 over sockets of its own, kept alive between requests. Built for
// many large requests one after another (chunk uploads): the whole request
// leaves in one write on a socket in low-delay mode, so no request waits for
// the peer's delayed acknowledgement, and nothing hops between threads.
// (QNetworkAccessManager writes bodies in 16 KB pieces on a socket that holds
// back small segments, which costs a delayed-ACK wait per request.)
//
// Requests may overlap; each takes an idle kept-alive socket for its origin or
// opens one. Plain and TLS (verified as QSslSocket verifies by default);
// answers are read as sent (no content coding is asked for). Main thread.
//
// The system's proxy configuration decides the way (useSystemProxies): https
// goes through a CONNECT tunnel, plain http is handed to an HTTP proxy whole;
// the machine's own loopback addresses never go through a proxy. A proxy that
// refuses or wants credentials fails as TransportError's proxy kinds.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    explicit HttpConnection(QObject *parent = nullptr);
    // Requests still out end as cancelled.
    ~HttpConnection() override;

    // The Transport contract (Transport.h): any HTTP answer is returned, a
    // failed exchange throws TransportError; the request's transferTimeout()
    // is the idle limit. A kept-alive socket the server closed meanwhile is
    // replaced once, when nothing of the answer had arrived and the method
    // may go twice (GET, HEAD, PUT): a POST whose answer was lost fails.
    // Redirects are answers like any other, never followed.
    QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, QByteArray body);

    // Sockets kept for the next request (for tests).
    int idleSockets() const { return int(m_idle.size()); }

    // Makes every connection of the process follow the system's proxy settings
    // (the desktop's, else http_proxy, https_proxy and no_proxy). Called once at start.
    static void useSystemProxies();
    // The proxy a request to this address goes through; NoProxy for a direct connection.
    static QNetworkProxy proxyFor(const QUrl &url);

private:
    struct Origin
    {
        bool secure = false;
        QString host;
        quint16 port = 0;
        QNetworkProxy proxy; // NoProxy when direct
        // Plain http through an HTTP proxy: the whole request goes to the proxy.
        bool forwarded() const { return !secure && proxy.type() == QNetworkProxy::HttpProxy; }
        friend bool operator==(const Origin &, const Origin &) = default;
    };
    struct Idle
    {
        Origin origin;
        QPointer<QAbstractSocket> socket;
    };

    QAbstractSocket *takeIdle(const Origin &origin);
    void keep(const Origin &origin, QAbstractSocket *socket);
    void dropIdle(QAbstractSocket *socket);
    QAbstractSocket *open(const Origin &origin);
    static void discard(QAbstractSocket *socket);

    QList<Idle> m_idle;
    QList<QPointer<HttpExchange>> m_running;
};

// A transport over the given connection; calls after it is gone fail as cancelled.
Transport connectionTransport(HttpConnection *connection);
