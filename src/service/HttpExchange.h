#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <optional>

#include "service/Transport.h"
#include "service/TransportError.h"

// One HTTP/1.1 request and its answer on one socket: writes the request (head
// and body in one piece) once the socket is ready, reads the answer framed by
// Content-Length, chunked coding or the end of the connection, and emits
// finished() once, with either a response or an error.
class HttpExchange : public QObject
{
    Q_OBJECT
public:
    // `socket` is connected or on its way there (and encrypted, for TLS);
    // `message` is the whole request. `idleLimitMs`: the longest stretch
    // without progress before the exchange fails as timed out, and a quarter
    // of the longest the whole exchange may take; 0 for none. An answer's body
    // over 8 MB fails as a bad answer.
    HttpExchange(QAbstractSocket *socket, QByteArray message, bool headRequest, int idleLimitMs,
                 QObject *parent = nullptr);

    void start();
    // Ends a running exchange as cancelled; the socket is then unusable.
    void cancel();

    bool isFinished() const { return m_stage == Stage::done; }
    const std::optional<HttpResponse> &response() const { return m_response; }
    // Set when finished without a response.
    const std::optional<TransportError> &error() const { return m_error; }
    // Whether the socket may carry another request after this answer.
    bool keepAlive() const { return m_keepAlive; }
    // The exchange ended before a single byte of the answer arrived.
    bool nothingReceived() const { return !m_receivedAny; }

Q_SIGNALS:
    void finished();

private:
    enum class Stage { waiting, sent, head, body, done };
    enum class Framing { none, length, chunked, untilClose };
    enum class ChunkStage { size, data, dataEnd, trailer };

    bool socketReady() const;
    void send();
    void progress();
    void readAvailable();
    void parse();
    bool parseHead();
    bool parseBody();
    bool parseChunks();
    void socketClosed();
    void socketFailed(QAbstractSocket::SocketError error);
    void succeed();
    void fail(TransportError::Kind kind, const QString &detail);
    void finish();

    QPointer<QAbstractSocket> m_socket;
    QByteArray m_message;
    bool m_headRequest = false;
    int m_idleLimitMs = 0;
    QTimer m_idle;
    QTimer m_deadline; // the whole exchange, however steady its progress

    Stage m_stage = Stage::waiting;
    bool m_receivedAny = false;
    bool m_keepAlive = false;
    QByteArray m_buffer;
    HttpResponse m_answer;
    Framing m_framing = Framing::none;
    qint64 m_remaining = 0; // of the body (length) or of the current chunk
    ChunkStage m_chunkStage = ChunkStage::size;

    std::optional<HttpResponse> m_response;
    std::optional<TransportError> m_error;
};
