#include "service/HttpConnection.h"

#include <QCoro/QCoroSignal>
#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QTcpSocket>

#include "service/HttpExchange.h"
#include "service/TransportError.h"

namespace {

// Idle sockets kept per connection; the upload queue uses one at a time.
constexpr int keptSockets = 2;

bool isDefaultPort(bool secure, int port)
{
    return port == -1 || port == (secure ? 443 : 80);
}

// The machine itself: never reached through a proxy.
bool isLoopback(const QString &host)
{
    return host.compare(u"localhost", Qt::CaseInsensitive) == 0 || host.endsWith(u".localhost", Qt::CaseInsensitive)
           || QHostAddress(host).isLoopback();
}

// Request line, the request's own headers, then what HTTP/1.1 needs. A request
// handed to a proxy whole names its full address, and the proxy's credentials.
QByteArray requestBytes(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                        const QNetworkProxy *forwardingProxy)
{
    const QUrl url = request.url();
    const bool secure = url.scheme() == u"https";
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (!isDefaultPort(secure, url.port()))
        host += ':' + QByteArray::number(url.port());
    if (forwardingProxy)
        target = "http://" + host + target;

    QByteArray head;
    head.reserve(512);
    head += method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (forwardingProxy && !forwardingProxy->user().isEmpty()) {
        const QByteArray credentials = forwardingProxy->user().toUtf8() + ':' + forwardingProxy->password().toUtf8();
        head += "Proxy-Authorization: Basic " + credentials.toBase64() + "\r\n";
    }
    bool userAgent = false;
    for (const QByteArray &name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        // Framing and the way to the server are this connection's business alone.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 || name.compare("Host", Qt::CaseInsensitive) == 0
            || name.compare("Connection", Qt::CaseInsensitive) == 0
            || name.compare("Proxy-Authorization", Qt::CaseInsensitive) == 0
            || name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            continue;
        if (value.contains('\r') || value.contains('\n') || name.contains('\r') || name.contains('\n'))
            continue; // never a header that would split the request
        userAgent = userAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    if (!body.isEmpty() || (method != "GET" && method != "HEAD"))
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: Keep-Alive\r\n";
    if (!userAgent)
        head += "User-Agent: Mozilla/5.0\r\n"; // what QNetworkAccessManager sends
    head += "\r\n";

    QByteArray message;
    message.reserve(head.size() + body.size());
    message += head;
    message += body;
    return message;
}

// Methods whose repetition does no harm: reads, and the chunk uploads (a PUT
// of a take's sequence number replaces itself).
bool maySendTwice(const QByteArray &method)
{
    return method == "GET" || method == "HEAD" || method == "PUT";
}

QCoro::Task<HttpResponse> sendOver(QPointer<HttpConnection> connection, QNetworkRequest request, QByteArray method,
                                   QByteArray body)
{
    if (!connection)
        throw TransportError(TransportError::Kind::cancelled, QStringLiteral("no network access"));
    co_return co_await connection->send(std::move(request), std::move(method), std::move(body));
}

}

HttpConnection::HttpConnection(QObject *parent) : QObject(parent) {}

void HttpConnection::useSystemProxies()
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

QNetworkProxy HttpConnection::proxyFor(const QUrl &url)
{
    if (isLoopback(url.host()))
        return QNetworkProxy::NoProxy;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &proxy : proxies) {
        // The first way this connection can take: a direct one, an HTTP proxy
        // (CONNECT for https) or SOCKS 5; caching-only and FTP proxies cannot carry it.
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return QNetworkProxy::NoProxy;
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::Socks5Proxy:
            return proxy;
        case QNetworkProxy::HttpCachingProxy:
        case QNetworkProxy::FtpCachingProxy:
            break;
        }
    }
    return QNetworkProxy::NoProxy;
}

HttpConnection::~HttpConnection()
{
    // Before the sockets (children) go: their exchanges end as cancelled, not as lost.
    const auto running = m_running;
    for (const QPointer<HttpExchange> &exchange : running) {
        if (exchange)
            exchange->cancel();
    }
}

QCoro::Task<HttpResponse> HttpConnection::send(QNetworkRequest request, QByteArray method, QByteArray body)
{
    QPointer<HttpConnection> self(this);
    const QUrl url = request.url();
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw TransportError(TransportError::Kind::other, QStringLiteral("not an http(s) address"));
    const Origin origin{scheme == u"https", url.host(), quint16(url.port(scheme == u"https" ? 443 : 80)),
                        proxyFor(url)};
    const QByteArray message = requestBytes(request, method, body, origin.forwarded() ? &origin.proxy : nullptr);
    const int idleLimit = request.transferTimeout();

    for (int attempt = 0;; ++attempt) {
        QPointer<QAbstractSocket> socket = takeIdle(origin);
        const bool reused = bool(socket);
        if (!socket)
            socket = open(origin);
        HttpExchange exchange(socket, message, method == "HEAD", idleLimit);
        m_running.append(&exchange);
        exchange.start();
        // Connecting starts once the exchange listens, so that no early failure goes unheard.
        if (!reused && socket->state() == QAbstractSocket::UnconnectedState) {
            if (origin.forwarded())
                socket->connectToHost(origin.proxy.hostName(), origin.proxy.port());
            else if (origin.secure)
                static_cast<QSslSocket *>(socket.data())->connectToHostEncrypted(origin.host, origin.port);
            else
                socket->connectToHost(origin.host, origin.port);
        }
        if (!exchange.isFinished())
            co_await qCoro(&exchange, &HttpExchange::finished);
        if (!self)
            throw TransportError(TransportError::Kind::cancelled, QStringLiteral("no network access"));
        m_running.removeAll(&exchange);

        if (exchange.response() && origin.forwarded() && exchange.response()->status == 407) {
            discard(socket);
            throw TransportError(TransportError::Kind::proxyAuthenticationRequired,
                                 QStringLiteral("the proxy asks for credentials"));
        }
        if (exchange.response()) {
            if (exchange.keepAlive() && socket && socket->state() == QAbstractSocket::ConnectedState)
                keep(origin, socket);
            else
                discard(socket);
            co_return *exchange.response();
        }
        discard(socket);
        TransportError error = *exchange.error();
        // Handed to a proxy whole, a request that found no connection never left the proxy's door.
        if (origin.forwarded() && exchange.nothingReceived()
            && (error.kind() == TransportError::Kind::cannotConnect
                || error.kind() == TransportError::Kind::hostNotFound))
            error = TransportError(TransportError::Kind::proxyRefused, error.detail());
        // A kept-alive socket may have been closed by the server while it lay
        // idle; or the server acted on the request and closed before its
        // answer. Only a request that may go twice is sent again.
        if (reused && attempt == 0 && exchange.nothingReceived() && error.kind() == TransportError::Kind::connectionLost
            && maySendTwice(method))
            continue;
        throw error;
    }
}

QAbstractSocket *HttpConnection::takeIdle(const Origin &origin)
{
    for (qsizetype i = 0; i < m_idle.size(); ++i) {
        if (!(m_idle[i].origin == origin))
            continue;
        QPointer<QAbstractSocket> socket = m_idle.takeAt(i).socket;
        if (!socket)
            return nullptr;
        socket->disconnect(this);
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            return socket;
        discard(socket);
        return nullptr;
    }
    return nullptr;
}

void HttpConnection::keep(const Origin &origin, QAbstractSocket *socket)
{
    // A kept socket that closes or speaks out of turn is of no further use.
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { dropIdle(socket); });
    connect(socket, &QIODevice::readyRead, this, [this, socket] { dropIdle(socket); });
    m_idle.append({origin, socket});
    while (m_idle.size() > keptSockets)
        discard(m_idle.takeFirst().socket);
}

void HttpConnection::dropIdle(QAbstractSocket *socket)
{
    for (qsizetype i = 0; i < m_idle.size(); ++i) {
        if (m_idle[i].socket == socket) {
            m_idle.removeAt(i);
            discard(socket);
            return;
        }
    }
}

QAbstractSocket *HttpConnection::open(const Origin &origin)
{
    QAbstractSocket *socket = nullptr;
    if (origin.secure) {
        auto *ssl = new QSslSocket(this);
        ssl->setPeerVerifyName(origin.host);
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
    }
    // The way was chosen for the request's address: the socket must not ask the
    // system again for its bare host and port (and tunnel where it should not).
    socket->setProxy(origin.forwarded() ? QNetworkProxy(QNetworkProxy::NoProxy) : origin.proxy);
    return socket;
}

void HttpConnection::discard(QAbstractSocket *socket)
{
    if (!socket)
        return;
    socket->abort();
    socket->deleteLater();
}

Transport connectionTransport(HttpConnection *connection)
{
    QPointer<HttpConnection> guarded(connection);
    return [guarded](QNetworkRequest request, QByteArray method, QByteArray body) {
        return sendOver(guarded, std::move(request), std::move(method), std::move(body));
    };
}
