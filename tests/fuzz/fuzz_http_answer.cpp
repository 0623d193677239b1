// The HTTP answer reader, as the uploads and the service calls meet it: a real
// loopback server answers a GET with the input's bytes and closes. Every
// answer ends in a response or a TransportError, within its time limit.
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>

#include "FuzzMain.h"
#include "service/HttpConnection.h"
#include "service/TransportError.h"

namespace {

// Answers every request with `answer`, then closes the connection.
class AnsweringServer
{
public:
    AnsweringServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    m_request.clear();
                    socket->write(answer);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray answer;

private:
    QTcpServer m_server;
    QByteArray m_request;
};

QCoro::Task<> exchange(HttpConnection &connection, QNetworkRequest request)
{
    try {
        (void)co_await connection.send(request, QByteArrayLiteral("GET"), QByteArray());
    } catch (const TransportError &) {}
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureFuzzApplication();
    static AnsweringServer *server = new AnsweringServer;
    server->answer = fuzzBytes(data, size);
    HttpConnection connection;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/fuzz").arg(server->port())));
    request.setTransferTimeout(2000);
    QCoro::waitFor(exchange(connection, request));
    return 0;
}
