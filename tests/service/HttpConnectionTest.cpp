#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "service/HttpConnection.h"
#include "support/TestProxy.h"
#include "service/TransportError.h"
#include "support/TaskOutcome.h"

namespace {

// A raw HTTP peer on 127.0.0.1: reads requests (head and Content-Length body)
// and answers each with the next scripted bytes, exactly as given.
class ScriptedPeer
{
public:
    // A default Answer writes nothing and leaves the connection open, and that is also what a
    // request gets once the script has run out. Bytes left empty with close set end the connection
    // without a byte of an answer.
    struct Answer
    {
        QByteArray bytes;
        bool close = false;  // close the connection after the bytes
        bool silent = false; // send nothing at all
    };

    // With a TLS configuration, connections are encrypted with its certificate.
    explicit ScriptedPeer(std::optional<QSslConfiguration> tls = std::nullopt)
        : m_server(tls ? new QSslServer : new QTcpServer), server(*m_server)
    {
        // The cast holds because the initializer above made a QSslServer exactly when tls has a
        // value. The configuration is set before listening, so the first handshake already has the
        // certificate.
        if (tls)
            static_cast<QSslServer &>(server).setSslConfiguration(*tls);
        // No port is given, so the system picks a free one; request() and the tests read it back
        // from serverPort().
        server.listen(QHostAddress::LocalHost);
        // Empties the queue of waiting connections. It may run twice for one connection, as it is
        // tied to two signals, but the second run finds the queue empty, so the connection is
        // counted once.
        const auto take = [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                // Each connection has its own buffer, because a request may arrive in several
                // reads. The handler's copy of the pointer keeps the buffer alive as long as the
                // socket's signal is connected.
                auto pending = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                    *pending += socket->readAll();
                    takeRequests(socket, *pending);
                });
            }
        };
        // A TLS connection is pending once its handshake is done.
        QObject::connect(&server, &QTcpServer::newConnection, take);
        // On a TLS server newConnection can come before the handshake is done, when there is
        // nothing to take yet. A connection whose handshake fails does not reach the counter.
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, take);
        m_secure = tls.has_value();
    }

    // The URL is built from encoded bytes, so escapes such as %2F stay as the test wrote them. The
    // transfer timeout is how a test hands its time limit to the connection.
    QNetworkRequest request(const QByteArray &pathAndQuery, int timeoutMs = 5000) const
    {
        QNetworkRequest request(QUrl::fromEncoded((m_secure ? "https" : "http") + QByteArray("://127.0.0.1:")
                                                  + QByteArray::number(server.serverPort()) + pathAndQuery));
        request.setTransferTimeout(timeoutMs);
        return request;
    }

private:
    // Declared ahead of the reference below, because members are initialized in the order of
    // declaration and server is bound to *m_server.
    std::unique_ptr<QTcpServer> m_server;
    bool m_secure = false;

public:
    QTcpServer &server;
    // One script for the whole peer, not one per connection: a request on a second connection
    // takes the answer after the one the first connection took last.
    QList<Answer> answers;
    QList<QByteArray> requests;
    int connections = 0;

private:
    // Cuts whole requests off the front of the buffer and answers them in order. An incomplete
    // request stays in the buffer until the next read calls this again, and several requests that
    // came in one read are handled in one call.
    void takeRequests(QTcpSocket *socket, QByteArray &pending)
    {
        for (;;) {
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qsizetype length = 0;
            // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
            // removes along with the blank after the colon. The name with its colon is 15
            // characters long. Without such a header the body counts as empty.
            for (const QByteArray &line : pending.left(end).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The 4 is the blank line's \r\n\r\n, which indexOf did not count. A head of 120 bytes
            // with a length of 10 needs 134 bytes in the buffer.
            if (pending.size() < end + 4 + length)
                return;
            requests.append(pending.left(end + 4 + length));
            pending.remove(0, end + 4 + length);
            // The request is recorded and its answer used up even when nothing is sent, so
            // requests.size() also counts those that got no reply.
            const Answer answer = answers.isEmpty() ? Answer{} : answers.takeFirst();
            if (answer.silent)
                continue;
            socket->write(answer.bytes);
            // disconnectFromHost still sends what write() has queued before it closes, so the
            // client gets the scripted bytes first.
            if (answer.close)
                socket->disconnectFromHost();
        }
    }
};

// A certificate made for this test run and a server configuration that uses it.
std::pair<QSslCertificate, QSslConfiguration> tlsFor(const QString &subjectAltName)
{
    // The directory and both files go when the function returns, which is why key and certificate
    // are read into memory here.
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    // Runs the openssl command, which must be installed. The key is written without a passphrase
    // so that it can be loaded below, and the names the certificate is valid for come from
    // subjectAltName, not from the CN.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=test"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + subjectAltName});
    // A command that did not start, took over 30 seconds or failed ends here. The caller gets a
    // null certificate and has to check for it, since a failure added in a helper does not stop
    // the test.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        ADD_FAILURE() << openssl.readAllStandardError().constData();
        return {QSslCertificate(), QSslConfiguration()};
    }
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return {QSslCertificate(), QSslConfiguration()};
    const QSslCertificate certificate(certFile.readAll());
    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificate(certificate);
    // The algorithm has to match the kind of key asked for above, an elliptic curve one.
    server.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    return {certificate, server};
}

// Trusts a certificate for the rest of the test process, as a system authority would be.
void trust(const QSslCertificate &certificate)
{
    // Starts from the current default, so authorities already trusted stay. It affects connections
    // that take up the default configuration afterwards.
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(client);
}

// Runs one request to its end. A failure is not thrown into the test but kept in the outcome,
// where ok(), value and errorAs tell the cases apart.
TaskOutcome<HttpResponse> send(HttpConnection &connection, QNetworkRequest request, QByteArray method = "GET",
                               QByteArray body = {})
{
    return awaitTask(connection.send(std::move(request), std::move(method), std::move(body)));
}

TEST(HttpConnectionTest, ReadsEveryWayAnAnswerIsFramed)
{
    // kept says whether the socket may serve another request: it may when the end of the body is
    // known without the connection closing and neither side asked to close.
    struct Case
    {
        const char *name;
        QByteArray method;
        ScriptedPeer::Answer answer;
        int status;
        QByteArray body;
        bool kept;
    };
    // In the chunked case 3 bytes "hel" and 2 bytes "lo" make "hello"; the extension after the
    // semicolon is ignored, and the trailer has to be read off before the socket can be reused.
    // The HEAD case would wait for 99 bytes that do not come if the reader did not know the
    // method.
    const Case cases[] = {
        {"by length", "GET", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, 200, "hello", true},
        {"chunked, with an extension and a trailer",
         "POST",
         {"HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nX-T: 1\r\n\r\n"},
         201,
         "hello",
         true},
        {"until the connection closes", "GET", {"HTTP/1.1 200 OK\r\n\r\nhello", true}, 200, "hello", false},
        {"after an interim answer",
         "PUT",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 409 Conflict\r\nContent-Length: 2\r\n\r\n{}"},
         409,
         "{}",
         true},
        {"closing by request",
         "PUT",
         {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
         500,
         "",
         false},
        {"no content", "DELETE", {"HTTP/1.1 204 No Content\r\n\r\n"}, 204, "", true},
        {"a HEAD answer names a length but has no body",
         "HEAD",
         {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"},
         200,
         "",
         true},
        {"HTTP/1.0 closes unless asked to stay",
         "GET",
         {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
         200,
         "ok",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.answers = {c.answer};
        HttpConnection connection;
        const auto outcome = send(connection, peer.request("/v1/x"), c.method);
        // A status such as 409 or 500 is still a whole answer: it arrives as a value and not as an
        // error.
        ASSERT_TRUE(outcome.ok()) << outcome.errorText();
        EXPECT_EQ(outcome.value->status, c.status);
        EXPECT_EQ(outcome.value->body, c.body);
        // One request leaves at most one idle socket, so 1 means kept for reuse and 0 means
        // dropped.
        EXPECT_EQ(connection.idleSockets(), c.kept ? 1 : 0);
    }
}

TEST(HttpConnectionTest, AnswersThatAreNotWholeFailAsTransportErrors)
{
    using Kind = TransportError::Kind;
    struct Case
    {
        const char *name;
        ScriptedPeer::Answer answer;
        Kind kind;
    };
    // Three groups: bytes that break the rules of HTTP, a connection that closes before the
    // announced end, and silence. "not HTTP" ends with a blank line, so it is judged as a complete
    // head and not as one still arriving. With two lengths the body would fit the first, but the
    // contradiction alone makes the answer bad.
    const Case cases[] = {
        {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, Kind::badServerResponse},
        {"two lengths",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello"},
         Kind::badServerResponse},
        {"a length that is no number", {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n"}, Kind::badServerResponse},
        {"an unreadable chunk size",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
         Kind::badServerResponse},
        {"cut off inside the body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel", true}, Kind::connectionLost},
        {"cut off inside the head", {"HTTP/1.1 200 OK\r\nContent-Le", true}, Kind::connectionLost},
        {"no answer within the limit", {{}, false, true}, Kind::timedOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.answers = {c.answer};
        HttpConnection connection;
        // The short limit keeps the silent case quick; the others fail by their bytes or by the
        // close.
        const auto outcome = send(connection, peer.request("/v1/x", 300));
        const auto error = outcome.errorAs<TransportError>();
        ASSERT_TRUE(error) << outcome.errorText();
        EXPECT_EQ(error->kind(), c.kind) << error->what();
        // After a broken answer it is unknown where the next one would begin, so the socket must
        // not be kept.
        EXPECT_EQ(connection.idleSockets(), 0);
    }

    // Nobody listening.
    quint16 closedPort = 0;
    {
        // Listens only to learn a free port and gives it up at the end of the block, so the
        // connection below is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();
    }
    HttpConnection connection;
    QNetworkRequest refused(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)));
    const auto outcome = send(connection, refused);
    ASSERT_TRUE(outcome.errorAs<TransportError>()) << outcome.errorText();
    EXPECT_EQ(outcome.errorAs<TransportError>()->kind(), TransportError::Kind::cannotConnect);
}

TEST(HttpConnectionTest, SendsTheRequestAsBuiltOverOneKeptConnection)
{
    ScriptedPeer peer;
    const ScriptedPeer::Answer ok{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
    peer.answers = {ok, ok, ok};
    HttpConnection connection;
    // %2F and %2B have to reach the server undecoded: decoded, the first would split a path
    // segment and the second would become a plain plus sign.
    QNetworkRequest request = peer.request("/v1/meetings/m%2F1/chunks/0/7?a=%2B");
    request.setRawHeader("Content-Type", "audio/aac");
    request.setRawHeader("Authorization", "Bearer token");
    // A line break inside a value would end this header and start another if it were written out
    // as it is.
    request.setRawHeader("X-Split", "a\r\nX-Injected: 1");
    const QByteArray body(100000, 'b');
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(send(connection, request, "PUT", body).ok());

    // The peer counts accepted connections, so 1 after three requests shows that the socket was
    // reused.
    EXPECT_EQ(peer.connections, 1);
    ASSERT_EQ(peer.requests.size(), 3);
    const QByteArray sent = peer.requests.first();
    const qsizetype headEnd = sent.indexOf("\r\n\r\n");
    const QByteArray head = sent.left(headEnd);
    EXPECT_TRUE(head.startsWith("PUT /v1/meetings/m%2F1/chunks/0/7?a=%2B HTTP/1.1\r\n")) << head.constData();
    // The port belongs in Host because it is not the default one of the scheme.
    EXPECT_TRUE(head.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(peer.server.serverPort()) + "\r\n"));
    EXPECT_TRUE(head.contains("\r\nContent-Type: audio/aac\r\n"));
    EXPECT_TRUE(head.contains("\r\nAuthorization: Bearer token\r\n"));
    EXPECT_TRUE(head.contains("\r\nContent-Length: 100000\r\n"));
    // The name may not turn up anywhere in the head, not even inside the X-Split value.
    EXPECT_FALSE(head.contains("X-Injected")) << "a header value may not start a header of its own";
    EXPECT_EQ(sent.mid(headEnd + 4), body);
}

TEST(HttpConnectionTest, AKeptConnectionTheServerClosedIsReplacedOnce)
{
    const ScriptedPeer::Answer ok{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    for (const QByteArray method : {"GET", "PUT"}) {
        SCOPED_TRACE("closed before a byte of the answer: sent again on a new connection: " + method.toStdString());
        ScriptedPeer peer;
        // The first answer leaves a kept socket, the second closes it without a byte, and the
        // third is for the repeat on a new socket. That makes 2 connections and 3 requests, one
        // for /a and two for /b.
        peer.answers = {ok, {{}, true}, ok};
        HttpConnection connection;
        ASSERT_TRUE(send(connection, peer.request("/a")).ok());
        const auto again = send(connection, peer.request("/b"), method, "body");
        ASSERT_TRUE(again.ok()) << again.errorText();
        EXPECT_EQ(again.value->body, "ok");
        EXPECT_EQ(peer.connections, 2);
        EXPECT_EQ(peer.requests.size(), 3);
    }
    // These methods are not repeated, DELETE included. The third answer would let a repeat
    // succeed, so the error and the count of 2 requests show that there was none.
    for (const QByteArray method : {"POST", "PATCH", "DELETE"}) {
        SCOPED_TRACE("the server may have acted on it: never sent twice: " + method.toStdString());
        ScriptedPeer peer;
        peer.answers = {ok, {{}, true}, ok};
        HttpConnection connection;
        ASSERT_TRUE(send(connection, peer.request("/a")).ok());
        const auto lost = send(connection, peer.request("/b"), method, "body");
        ASSERT_TRUE(lost.errorAs<TransportError>()) << lost.errorText();
        EXPECT_EQ(lost.errorAs<TransportError>()->kind(), TransportError::Kind::connectionLost);
        EXPECT_EQ(peer.requests.size(), 2);
    }
    {
        SCOPED_TRACE("closed after part of the answer: that is a lost connection");
        ScriptedPeer peer;
        // Of 9 announced bytes 2 arrive before the close. Even a GET is not sent again once part
        // of its answer has come.
        peer.answers = {ok, {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nok", true}};
        HttpConnection connection;
        ASSERT_TRUE(send(connection, peer.request("/a")).ok());
        const auto cut = send(connection, peer.request("/b"));
        ASSERT_TRUE(cut.errorAs<TransportError>()) << cut.errorText();
        EXPECT_EQ(cut.errorAs<TransportError>()->kind(), TransportError::Kind::connectionLost);
        EXPECT_EQ(peer.requests.size(), 2);
    }
}

TEST(HttpConnectionTest, AnswersAreCappedInSizeAndTime)
{
    {
        SCOPED_TRACE("a body larger than any answer of the service");
        ScriptedPeer peer;
        // 9 MiB is 9437184 bytes, written as 900000 in the hexadecimal chunk size.
        const QByteArray huge(9 * 1024 * 1024, 'x');
        // The first answer only announces its 40000000 bytes and sends none, so it has to be
        // refused by the length alone; waiting for the body would end in timedOut instead. The
        // second names no total, so the limit has to hold for chunks as well.
        peer.answers = {{"HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\n\r\n"},
                        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(huge.size(), 16)
                         + "\r\n" + huge + "\r\n0\r\n\r\n"}};
        // Each pass uses a new connection to the same peer and takes the next of the two answers.
        for (int i = 0; i < 2; ++i) {
            HttpConnection connection;
            const auto big = send(connection, peer.request("/big"));
            ASSERT_TRUE(big.errorAs<TransportError>()) << big.errorText();
            EXPECT_EQ(big.errorAs<TransportError>()->kind(), TransportError::Kind::badServerResponse);
        }
    }
    {
        SCOPED_TRACE("an answer that trickles in never idles, but still ends");
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        QTimer drip;
        // Turns null when the socket is deleted, so the timer below stops writing to a socket that
        // is gone.
        QPointer<QTcpSocket> peer;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] {
                peer->readAll();
                peer->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
                // One byte every 50 ms stays well within the 300 ms limit for silence, yet the
                // 100000 promised bytes would take over an hour. Only a limit on the whole answer
                // can end this.
                drip.start(50);
            });
        });
        QObject::connect(&drip, &QTimer::timeout, [&] {
            if (peer)
                peer->write("x");
        });
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/slow").arg(server.serverPort())));
        request.setTransferTimeout(300);
        HttpConnection connection;
        QElapsedTimer elapsed;
        elapsed.start();
        // The wait itself is bounded to 5 seconds, so the connection's own limit has to end the
        // call before that.
        const auto slow = awaitTask(connection.send(request, "GET", {}), std::chrono::seconds(5));
        ASSERT_TRUE(slow.errorAs<TransportError>()) << slow.errorText();
        EXPECT_EQ(slow.errorAs<TransportError>()->kind(), TransportError::Kind::timedOut);
        // Twice the transfer timeout: an answer that keeps moving must be given more time than a
        // silent one.
        EXPECT_GE(elapsed.elapsed(), 600);
    }
}

TEST(HttpConnectionTest, ACallOutWhenTheConnectionGoesEndsCancelled)
{
    ScriptedPeer peer;
    peer.answers = {{{}, false, true}};
    auto connection = std::make_unique<HttpConnection>();
    // The transport is made from a plain pointer and outlives the connection here, so both the
    // call under way and one made later meet a connection that is gone.
    const Transport transport = connectionTransport(connection.get());
    QCoro::Task<HttpResponse> call = transport(peer.request("/slow"), "GET", {});
    // Waits until the request has reached the peer, so that the call is really under way when the
    // connection is destroyed. The peer stays silent, so no answer can end it first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requests.size() == 1; }));
    connection.reset();
    const auto outcome = awaitTask(std::move(call));
    ASSERT_TRUE(outcome.errorAs<TransportError>()) << outcome.errorText();
    EXPECT_EQ(outcome.errorAs<TransportError>()->kind(), TransportError::Kind::cancelled);

    // A call begun after the connection has gone reports the same kind of error and does not touch
    // the deleted object.
    const auto after = awaitTask(transport(peer.request("/later"), "GET", {}));
    ASSERT_TRUE(after.errorAs<TransportError>());
    EXPECT_EQ(after.errorAs<TransportError>()->kind(), TransportError::Kind::cancelled);
}

TEST(HttpConnectionTest, SpeaksTlsToAPeerItTrustsOnly)
{
    // The peer is reached by its address, so the certificate has to name the IP address and not a
    // host name.
    const auto [certificate, serverTls] = tlsFor(QStringLiteral("IP:127.0.0.1"));
    ASSERT_FALSE(certificate.isNull());
    ScriptedPeer peer(serverTls);
    const ScriptedPeer::Answer ok{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntls"};
    // Both answers are for the trusted block. The block before it fails in the handshake, takes
    // none and leaves requests empty: nothing is sent to a peer that has not been verified.
    peer.answers = {ok, ok};
    {
        SCOPED_TRACE("a certificate no authority vouches for");
        HttpConnection connection;
        const auto outcome = send(connection, peer.request("/v1/x"));
        ASSERT_TRUE(outcome.errorAs<TransportError>()) << outcome.errorText();
        EXPECT_EQ(outcome.errorAs<TransportError>()->kind(), TransportError::Kind::secureConnectionFailed);
        EXPECT_TRUE(peer.requests.isEmpty());
    }
    {
        SCOPED_TRACE("trusted: requests go over one encrypted connection");
        // Has to come after the block above, because the certificate stays trusted from here on.
        trust(certificate);
        HttpConnection connection;
        for (int i = 0; i < 2; ++i) {
            const auto outcome = send(connection, peer.request("/v1/x"), "PUT", QByteArray(70000, 'x'));
            ASSERT_TRUE(outcome.ok()) << outcome.errorText();
            EXPECT_EQ(outcome.value->body, "tls");
        }
        EXPECT_EQ(peer.requests.size(), 2);
        EXPECT_EQ(connection.idleSockets(), 1);
    }
    {
        SCOPED_TRACE("trusted, but made out for another name than the one asked for");
        HttpConnection connection;
        // The same server and the same trusted certificate, but asked for as localhost, which the
        // certificate does not list. The count of 2 below is left from the block before.
        QNetworkRequest request(QUrl(QStringLiteral("https://localhost:%1/v1/x").arg(peer.server.serverPort())));
        request.setTransferTimeout(5000);
        const auto outcome = send(connection, request);
        ASSERT_TRUE(outcome.errorAs<TransportError>()) << outcome.errorText();
        EXPECT_EQ(outcome.errorAs<TransportError>()->kind(), TransportError::Kind::secureConnectionFailed);
        EXPECT_EQ(peer.requests.size(), 2);
    }
}

// The proxy tests give the service a name under .test that only the proxy knows
// (it maps it to the scripted peer on 127.0.0.1): an answer proves that the
// request went through the proxy, since loopback addresses never do.
QNetworkRequest named(const QString &scheme, const QString &name, const QByteArray &pathAndQuery)
{
    QNetworkRequest request(QUrl(scheme + QStringLiteral("://") + name + QString::fromLatin1(pathAndQuery)));
    request.setTransferTimeout(5000);
    return request;
}

// The name carries the peer's port, so two peers can share service.test and still be told apart by
// the proxy.
QString nameFor(const ScriptedPeer &peer)
{
    return QStringLiteral("service.test:%1").arg(peer.server.serverPort());
}

QString mapping(const ScriptedPeer &peer)
{
    return nameFor(peer) + QStringLiteral("=127.0.0.1:%1").arg(peer.server.serverPort());
}

TEST(HttpConnectionTest, ChoosesTheWayTheSystemsProxySettingsSay)
{
    HttpConnection::useSystemProxies();
    // Nothing has to listen there: proxyFor only picks the way and this test sends nothing.
    const QByteArray proxy = "http://127.0.0.1:3128";
    struct Case
    {
        const char *what;
        QByteArray noProxy;
        const char *url;
        bool proxied;
    };
    // The loopback cases go direct although no_proxy is empty. In the no_proxy list it is the
    // second entry that matches, where the leading dot covers the hosts below that domain.
    const Case cases[] = {
        {"https", "", "https://api.brevanto.example/v1/me", true},
        {"plain http", "", "http://api.brevanto.example/v1/me", true},
        {"loopback by address", "", "http://127.0.0.1:8080/v1/me", false},
        {"loopback by another address of its net", "", "http://127.0.0.2:8080/v1/me", false},
        {"IPv6 loopback", "", "http://[::1]:8080/v1/me", false},
        {"localhost", "", "https://localhost/v1/me", false},
        {"a name no_proxy lists", "intranet.example,.brevanto.example", "https://api.brevanto.example/v1/me", false},
        {"a name no_proxy does not list", "intranet.example", "https://api.brevanto.example/v1/me", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so proxyFor has to go by the settings of the moment and not by
        // those of an earlier case.
        ProxyEnvironment environment(proxy, c.noProxy);
        const QNetworkProxy chosen = HttpConnection::proxyFor(QUrl(QString::fromLatin1(c.url)));
        if (c.proxied) {
            EXPECT_EQ(chosen.type(), QNetworkProxy::HttpProxy);
            EXPECT_EQ(chosen.hostName(), "127.0.0.1");
            EXPECT_EQ(chosen.port(), 3128);
        } else {
            EXPECT_EQ(chosen.type(), QNetworkProxy::NoProxy);
        }
    }
}

TEST(HttpConnectionTest, HandsPlainRequestsToTheProxyAndGoesDirectWhereItShould)
{
    HttpConnection::useSystemProxies();
    ScriptedPeer peer;
    TestProxy proxy({QStringLiteral("--map"), mapping(peer)});
    ASSERT_NE(proxy.port(), 0);
    const ScriptedPeer::Answer ok{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    const QByteArray name = nameFor(peer).toLatin1();
    {
        SCOPED_TRACE("through the proxy, whole");
        ProxyEnvironment environment(proxy.address());
        peer.answers = {ok, ok};
        HttpConnection connection;
        for (int i = 0; i < 2; ++i) {
            const auto outcome =
                send(connection, named(QStringLiteral("http"), nameFor(peer), "/v1/x?a=1"), "POST", "{}");
            ASSERT_TRUE(outcome.ok()) << outcome.errorText();
            EXPECT_EQ(outcome.value->body, "ok");
        }
        // A proxy is given the whole URL, while the peer must see only the path and a Host that
        // still names the service.
        EXPECT_EQ(proxy.requests(), QStringList(2, "POST http://" + name + "/v1/x?a=1"));
        ASSERT_EQ(peer.requests.size(), 2);
        EXPECT_TRUE(peer.requests[0].startsWith("POST /v1/x?a=1 HTTP/1.1\r\nHost: " + name + "\r\n"))
            << peer.requests[0].constData();
    }
    {
        SCOPED_TRACE("loopback goes direct");
        ProxyEnvironment environment(proxy.address());
        peer.answers = {ok};
        HttpConnection connection;
        const auto outcome = send(connection, peer.request("/v1/y"));
        ASSERT_TRUE(outcome.ok()) << outcome.errorText();
        // The proxy's list goes on growing over the blocks, so an unchanged 2 shows that this
        // request passed it by.
        EXPECT_EQ(proxy.requests().size(), 2);
    }
    // The empty value stands for both settings: it leaves the proxy unset as well. In either pass
    // the name has to be resolved directly, and it cannot be, since .test is reserved and not
    // found in public DNS.
    for (const QByteArray &noProxy : {QByteArray(".test"), QByteArray()}) {
        SCOPED_TRACE(noProxy.isEmpty() ? "no proxy set: the name is the proxy's alone" : "no_proxy names it");
        ProxyEnvironment environment(noProxy.isEmpty() ? QByteArray() : proxy.address(), noProxy);
        HttpConnection connection;
        const auto outcome = send(connection, named(QStringLiteral("http"), nameFor(peer), "/v1/z"));
        ASSERT_TRUE(outcome.errorAs<TransportError>()) << outcome.errorText();
        EXPECT_EQ(outcome.errorAs<TransportError>()->kind(), TransportError::Kind::hostNotFound);
        EXPECT_EQ(proxy.requests().size(), 2);
    }
}

TEST(HttpConnectionTest, TunnelsHttpsThroughTheProxyAndSaysWhenTheProxyStandsInTheWay)
{
    HttpConnection::useSystemProxies();
    // The client checks the certificate against the name it asked for, even inside the tunnel, so
    // it is made out for service.test and not for an address.
    const auto [certificate, serverTls] = tlsFor(QStringLiteral("DNS:service.test"));
    ASSERT_FALSE(certificate.isNull());
    trust(certificate);
    ScriptedPeer securePeer(serverTls);
    ScriptedPeer plainPeer;
    const QStringList maps{QStringLiteral("--map"), mapping(securePeer), QStringLiteral("--map"), mapping(plainPeer)};
    // The three proxies know the same two peers and differ only in what they demand: nothing, a
    // user name and password, or that the host is not service.test.
    TestProxy open(maps);
    TestProxy guarded(maps + QStringList{QStringLiteral("--credentials"), QStringLiteral("ada:s3cret")});
    TestProxy refusing(maps + QStringList{QStringLiteral("--refuse"), QStringLiteral("service.test")});
    ASSERT_TRUE(open.port() && guarded.port() && refusing.port());
    // Takes a free port and gives it back at once, which yields a proxy address where nobody
    // answers.
    QTcpServer gone;
    gone.listen(QHostAddress::LocalHost);
    const QByteArray nobody = "http://127.0.0.1:" + QByteArray::number(gone.serverPort());
    gone.close();
    const ScriptedPeer::Answer ok{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};

    {
        SCOPED_TRACE("requests go over one tunnel, encrypted end to end");
        ProxyEnvironment environment(open.address());
        securePeer.answers = {ok, ok};
        HttpConnection connection;
        for (int i = 0; i < 2; ++i) {
            const auto outcome = send(connection, named(QStringLiteral("https"), nameFor(securePeer), "/v1/x"), "PUT",
                                      QByteArray(70000, 'x'));
            ASSERT_TRUE(outcome.ok()) << outcome.errorText();
            EXPECT_EQ(outcome.value->body, "ok");
        }
        // Two requests but a single CONNECT, which names just host and port. The path and the
        // 70000 bytes of the body pass the proxy encrypted.
        EXPECT_EQ(open.requests(), QStringList{"CONNECT " + nameFor(securePeer)});
        // Checked before the cases below, which open further connections to the same peer.
        EXPECT_EQ(securePeer.connections, 1);
    }

    using Kind = TransportError::Kind;
    struct Case
    {
        const char *what;
        QByteArray proxy;
        bool secure;
        // No value means that the request is expected to succeed.
        std::optional<Kind> failure;
    };
    // Missing and wrong credentials give the same kind of error. Over https the refusal answers
    // the CONNECT, over http the request itself, and both have to be told as the proxy's doing and
    // not as an answer of the service.
    const Case cases[] = {
        {"credentials asked for, none set (https)", guarded.address(), true, Kind::proxyAuthenticationRequired},
        {"credentials asked for, none set (http)", guarded.address(), false, Kind::proxyAuthenticationRequired},
        {"the wrong credentials (https)", guarded.address("ada:wrong"), true, Kind::proxyAuthenticationRequired},
        {"the wrong credentials (http)", guarded.address("ada:wrong"), false, Kind::proxyAuthenticationRequired},
        {"the credentials in the setting (https)", guarded.address("ada:s3cret"), true, std::nullopt},
        {"the credentials in the setting (http)", guarded.address("ada:s3cret"), false, std::nullopt},
        {"the proxy forbids the host (https)", refusing.address(), true, Kind::proxyRefused},
        {"nobody at the proxy's address (https)", nobody, true, Kind::proxyRefused},
        {"nobody at the proxy's address (http)", nobody, false, Kind::proxyRefused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProxyEnvironment environment(c.proxy);
        ScriptedPeer &peer = c.secure ? securePeer : plainPeer;
        peer.answers = {ok};
        // The peers serve several cases, so the count is compared with its value before the call
        // and not with 0.
        const qsizetype before = peer.requests.size();
        HttpConnection connection;
        const auto outcome = send(
            connection, named(c.secure ? QStringLiteral("https") : QStringLiteral("http"), nameFor(peer), "/v1/x"));
        if (!c.failure) {
            ASSERT_TRUE(outcome.ok()) << outcome.errorText();
            EXPECT_EQ(outcome.value->body, "ok");
            continue;
        }
        ASSERT_TRUE(outcome.errorAs<TransportError>()) << outcome.errorText();
        EXPECT_EQ(outcome.errorAs<TransportError>()->kind(), *c.failure);
        // The proxy stopped the request, so the service must not have seen it; the answer laid out
        // for it is still there and is cleared away below.
        EXPECT_EQ(peer.requests.size(), before);
        peer.answers.clear();
    }
    EXPECT_EQ(TransportError::proxyText(Kind::proxyAuthenticationRequired),
              "The proxy server asks for a user name and password. Add them to your proxy settings.");
    EXPECT_EQ(TransportError::proxyText(Kind::proxyRefused),
              "The proxy server refused the connection. Check your proxy settings.");
    // Only the proxy's kinds have a text here; for another kind it is empty.
    EXPECT_TRUE(TransportError::proxyText(Kind::cannotConnect).isEmpty());
}

}
