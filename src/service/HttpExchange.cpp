/*
 * Drives one HTTP request and its answer over a socket that the caller supplies, entirely by
 * signals. start() hooks up the socket and timers, and send() writes the message once the
 * connection, and for TLS the encryption, is up. Each arrival goes through readAvailable() into a
 * buffer, which parse() works off in turns of parseHead() and parseBody(), with the stage fields
 * remembering where the last arrival stopped. Each ending passes through succeed() or fail() into
 * finish(), which marks the exchange done before it emits finished(), so later timers, signals or
 * cancels change nothing.
 */
#include "service/HttpExchange.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <climits>

namespace {

// Larger heads are not from a service we talk to.
constexpr qsizetype longestHead = 64 * 1024;
// Applies to a chunk size line whose line end has not arrived yet; past this many buffered bytes
// the wait is given up.
constexpr qsizetype longestChunkLine = 1024;
// The service's answers are small JSON documents; a bigger one is read no
// further than this.
constexpr qint64 largestBody = 8 * 1024 * 1024;
// However steadily bytes trickle in, an exchange ends after this many idle limits.
constexpr int deadlineInIdleLimits = 4;

// Compares whole list elements, ignoring case and surrounding blanks: "keep-alive, Close" holds
// the token "close", while "closed" does not.
bool hasToken(const QByteArray &value, const QByteArray &token)
{
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A Content-Length value: digits only, as a non-negative number.
std::optional<qint64> contentLength(const QByteArray &value)
{
    const QByteArray digits = value.trimmed();
    // Eighteen digits stay below the qint64 maximum of about 9.2e18, so the conversion below
    // cannot overflow.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    // toLongLong() alone would let a sign such as "+5" through.
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return digits.toLongLong();
}

}

// Only the timers are wired here; the socket is left untouched until start(). It is held through a
// QPointer and not owned, so it may vanish at any time and is checked before use.
HttpExchange::HttpExchange(QAbstractSocket *socket, QByteArray message, bool headRequest, int idleLimitMs,
                           QObject *parent)
    : QObject(parent), m_socket(socket), m_message(std::move(message)), m_headRequest(headRequest),
      m_idleLimitMs(idleLimitMs)
{
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        fail(TransportError::Kind::timedOut, QStringLiteral("no answer within %1 s").arg(m_idleLimitMs / 1000.0));
    });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        fail(TransportError::Kind::timedOut,
             QStringLiteral("no whole answer within %1 s").arg(m_deadline.interval() / 1000.0));
    });
}

// finished() can be emitted from inside this call, for instance when the socket is already gone,
// so listeners have to be connected beforehand.
void HttpExchange::start()
{
    if (!m_socket) {
        fail(TransportError::Kind::cancelled, QStringLiteral("the connection is gone"));
        return;
    }
    QAbstractSocket *socket = m_socket;
    // With TLS this fires before the handshake, when socketReady() is still false; the encrypted()
    // handler below then does the sending.
    connect(socket, &QAbstractSocket::connected, this, [this] {
        progress();
        if (socketReady())
            send();
    });
    if (auto *secure = qobject_cast<QSslSocket *>(socket)) {
        connect(secure, &QSslSocket::encrypted, this, [this] {
            progress();
            send();
        });
        // Encrypted bytes leaving the socket count as progress too, so a slow upload does not run
        // into the idle limit.
        connect(secure, &QSslSocket::encryptedBytesWritten, this, &HttpExchange::progress);
    }
    connect(socket, &QIODevice::bytesWritten, this, &HttpExchange::progress);
    connect(socket, &QIODevice::readyRead, this, &HttpExchange::readAvailable);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpExchange::socketClosed);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::socketFailed);
    // The QPointer is already null when destroyed() is emitted, so fail() does not touch the dying
    // socket.
    connect(socket, &QObject::destroyed, this,
            [this] { fail(TransportError::Kind::cancelled, QStringLiteral("the connection is gone")); });
    // Multiplied as qint64 and capped because QTimer takes an int: 30000 ms gives 120000 ms, but
    // 600000000 ms times 4 would exceed INT_MAX. Unlike the idle timer this one is not restarted.
    if (m_idleLimitMs > 0)
        m_deadline.start(int(std::min<qint64>(qint64(m_idleLimitMs) * deadlineInIdleLimits, INT_MAX)));
    // Starts the idle limit now, so that connecting and the handshake are covered as well.
    progress();
    // A socket that is already connected will not emit connected() or encrypted() again, so the
    // request has to be sent from here.
    if (socketReady())
        send();
}

// Emits finished() synchronously while the exchange is running; once it is done, fail() returns at
// once and a result already there stays.
void HttpExchange::cancel()
{
    fail(TransportError::Kind::cancelled, QStringLiteral("cancelled"));
}

// Connected is enough for a plain socket; a QSslSocket must also have finished its handshake, or
// the request would be queued before encryption is up.
bool HttpExchange::socketReady() const
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    const auto *secure = qobject_cast<const QSslSocket *>(m_socket.data());
    return !secure || secure->isEncrypted();
}

void HttpExchange::send()
{
    // Several paths lead here, from start() and from two signals; the stage lets only the first
    // one write.
    if (m_stage != Stage::waiting)
        return;
    m_stage = Stage::sent;
    // Head and body in one write, on a socket that does not hold back small
    // segments: nothing waits for the peer's delayed acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // This is TCP's own probing of a silent peer, unrelated to m_keepAlive, which tells whether
    // the connection can serve another HTTP request.
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // The socket buffers what it accepts, so a shorter count means that the write was refused, not
    // that the rest can follow later.
    if (m_socket->write(m_message) != m_message.size()) {
        fail(TransportError::Kind::connectionLost, m_socket->errorString());
        return;
    }
    m_message.clear();
    // Hands the bytes to the system now instead of waiting for the next turn of the event loop.
    m_socket->flush();
}

// Restarts the single-shot idle timer, so it fires only after a full stretch without a call to
// this. The check for done keeps a finished exchange from arming it again.
void HttpExchange::progress()
{
    if (m_stage != Stage::done && m_idleLimitMs > 0)
        m_idle.start(m_idleLimitMs);
}

void HttpExchange::readAvailable()
{
    if (m_stage == Stage::done || !m_socket)
        return;
    const QByteArray data = m_socket->readAll();
    if (data.isEmpty())
        return;
    progress();
    // The first bytes move the stage on to the head; later arrivals leave it alone, so a body
    // under way continues where it was.
    if (m_stage == Stage::waiting || m_stage == Stage::sent)
        m_stage = Stage::head;
    m_receivedAny = true;
    m_buffer += data;
    parse();
    // Stops a chunked or close-delimited body as it grows, since neither announces its total size.
    // A body completed within this same read is already done here, so succeed() makes the check
    // for that case.
    if (m_stage != Stage::done && m_answer.body.size() > largestBody)
        fail(TransportError::Kind::badServerResponse, QStringLiteral("the answer is too large"));
}

// Keeps going while a step reports true, as one arrival may hold an interim head, the real head
// and the body together. False means that more bytes are needed or that the exchange has ended.
void HttpExchange::parse()
{
    while (m_stage == Stage::head || m_stage == Stage::body) {
        const bool advanced = m_stage == Stage::head ? parseHead() : parseBody();
        if (!advanced)
            return;
    }
}

// Reads a whole head when it has arrived; false while it has not (or on failure).
bool HttpExchange::parseHead()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > longestHead)
            fail(TransportError::Kind::badServerResponse, QStringLiteral("the answer's head is too long"));
        return false;
    }
    // The cut is made before the final "\r\n\r\n", so the last line has no '\r' while the earlier
    // ones keep theirs; that is why it is removed conditionally below.
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    // Skips the four bytes of the blank line as well, leaving the buffer at the first byte of the
    // body or of the next head.
    m_buffer.remove(0, end + 4);

    // "HTTP/1.1 200 OK"
    const QByteArray statusLine = lines.first().trimmed();
    const QList<QByteArray> parts = statusLine.split(' ');
    bool numeric = false;
    const int status = parts.size() >= 2 ? parts[1].toInt(&numeric) : 0;
    // The length test refuses "20" and "2000"; the lower bound refuses three-character values such
    // as "099" or "+99", which toInt() accepts.
    if (!statusLine.startsWith("HTTP/1.") || !numeric || parts[1].size() != 3 || status < 100) {
        fail(TransportError::Kind::badServerResponse, QStringLiteral("not an HTTP answer"));
        return false;
    }
    QList<QPair<QByteArray, QByteArray>> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        if (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t') && !headers.isEmpty()) {
            headers.last().second += ' ' + line.trimmed(); // an old-style folded line
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Refuses both a line without a colon (-1) and one with an empty name (0).
        if (colon <= 0) {
            fail(TransportError::Kind::badServerResponse, QStringLiteral("a malformed header line"));
            return false;
        }
        headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    if (status < 200) {
        if (status == 101) {
            fail(TransportError::Kind::badServerResponse, QStringLiteral("an unasked protocol switch"));
            return false;
        }
        // The stage is still head, so parse() comes straight back for the next one; the interim
        // headers are dropped with the local list.
        return true; // an interim answer ("100 Continue"); the real one follows
    }

    m_answer.status = status;
    m_answer.headers = std::move(headers);
    const QByteArray connection = m_answer.header("Connection");
    // HTTP/1.1 connections persist unless "close" is named, older ones only if "keep-alive" is.
    // This is provisional: the framing, leftover bytes or a failure can still turn it off.
    m_keepAlive =
        statusLine.startsWith("HTTP/1.1") ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");

    const QByteArray coding = m_answer.header("Transfer-Encoding");
    // These answers have no body even if they carry a Content-Length, so waiting for that many
    // bytes would run into the idle limit. This test must therefore come first.
    if (m_headRequest || status == 204 || status == 304) {
        m_framing = Framing::none;
    } else if (!coding.isEmpty()) {
        // A Transfer-Encoding overrides any Content-Length. Only the last coding decides the
        // framing: "gzip, chunked" is read as chunks, while a list ending otherwise runs until the
        // connection closes.
        const QList<QByteArray> codings = coding.split(',');
        m_framing = codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0 ? Framing::chunked
                                                                                          : Framing::untilClose;
    } else {
        std::optional<qint64> length;
        for (const auto &[name, value] : std::as_const(m_answer.headers)) {
            if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
                continue;
            const auto parsed = contentLength(value);
            // Repeated headers are accepted if they agree: 5 and 5 is a length of 5, but 5 and 6
            // leaves the end of the body uncertain and fails.
            if (!parsed || (length && *length != *parsed)) {
                fail(TransportError::Kind::badServerResponse, QStringLiteral("an unreadable Content-Length"));
                return false;
            }
            length = parsed;
        }
        // An announced length is refused before any of the body is collected.
        if (length && *length > largestBody) {
            fail(TransportError::Kind::badServerResponse, QStringLiteral("the answer is too large"));
            return false;
        }
        m_framing = length ? Framing::length : Framing::untilClose;
        m_remaining = length.value_or(0);
    }
    // The close that marks the end of such a body also uses up the connection.
    if (m_framing == Framing::untilClose)
        m_keepAlive = false;
    m_stage = Stage::body;
    return true;
}

// Takes what the body framing allows; false while more must arrive.
bool HttpExchange::parseBody()
{
    switch (m_framing) {
    case Framing::none:
        succeed();
        return false;
    case Framing::length: {
        // Takes no more than the announced length; anything beyond stays in the buffer, where
        // succeed() notices it. A length of 0 takes nothing and succeeds at once.
        const qint64 take = std::min<qint64>(m_remaining, m_buffer.size());
        m_answer.body += m_buffer.left(take);
        m_buffer.remove(0, take);
        m_remaining -= take;
        if (m_remaining == 0)
            succeed();
        return false;
    }
    case Framing::chunked:
        return parseChunks();
    case Framing::untilClose:
        // No count tells the end here; socketClosed() completes the answer.
        m_answer.body += m_buffer;
        m_buffer.clear();
        return false;
    }
    return false;
}

// Runs until the buffer lacks what the current stage needs; m_chunkStage and m_remaining carry
// over to the next arrival. For "4\r\nWiki\r\n0\r\n\r\n" it reads size 4, takes "Wiki", drops the
// line end, reads size 0, and succeeds at the empty trailer line.
bool HttpExchange::parseChunks()
{
    for (;;) {
        switch (m_chunkStage) {
        case ChunkStage::size: {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0) {
                if (m_buffer.size() > longestChunkLine)
                    fail(TransportError::Kind::badServerResponse, QStringLiteral("an unreadable chunk size"));
                return false;
            }
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            const qsizetype extension = line.indexOf(';');
            if (extension >= 0)
                line.truncate(extension);
            bool ok = false;
            line = line.trimmed();
            // Sizes are hexadecimal: "1a" is 26. Fifteen digits stay below 2^60 and so fit a
            // qint64; a longer line leaves ok false and is refused.
            const qint64 size = line.size() <= 15 ? line.toLongLong(&ok, 16) : -1;
            if (!ok || size < 0) {
                fail(TransportError::Kind::badServerResponse, QStringLiteral("an unreadable chunk size"));
                return false;
            }
            m_remaining = size;
            m_chunkStage = size == 0 ? ChunkStage::trailer : ChunkStage::data;
            break;
        }
        case ChunkStage::data: {
            const qint64 take = std::min<qint64>(m_remaining, m_buffer.size());
            m_answer.body += m_buffer.left(take);
            m_buffer.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0)
                return false;
            m_chunkStage = ChunkStage::dataEnd;
            break;
        }
        case ChunkStage::dataEnd:
            // The line end itself may be split between two arrivals.
            if (m_buffer.size() < 2)
                return false;
            if (!m_buffer.startsWith("\r\n")) {
                fail(TransportError::Kind::badServerResponse, QStringLiteral("a chunk without its line end"));
                return false;
            }
            m_buffer.remove(0, 2);
            m_chunkStage = ChunkStage::size;
            break;
        case ChunkStage::trailer: {
            // Trailer fields are read past; an empty line ends the body.
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0) {
                if (m_buffer.size() > longestHead)
                    fail(TransportError::Kind::badServerResponse, QStringLiteral("the answer's trailer is too long"));
                return false;
            }
            m_buffer.remove(0, end + 2);
            if (end == 0) {
                succeed();
                return false;
            }
            break;
        }
        }
    }
}

// A close is a regular end only for a body framed by it. Anything else still incomplete, such as
// 40 of 100 announced bytes, counts as a lost connection.
void HttpExchange::socketClosed()
{
    if (m_stage == Stage::done)
        return;
    readAvailable(); // what came before the end
    if (m_stage == Stage::body && m_framing == Framing::untilClose) {
        succeed();
        return;
    }
    if (m_stage != Stage::done)
        fail(TransportError::Kind::connectionLost,
             QStringLiteral("the connection closed before the whole answer came"));
}

void HttpExchange::socketFailed(QAbstractSocket::SocketError error)
{
    if (m_stage == Stage::done)
        return;
    // The peer closing may be how the answer ends, so it is judged as a close, not as an error.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        socketClosed();
        return;
    }
    // Read before fail() aborts the socket.
    const QString detail = m_socket ? m_socket->errorString() : QString();
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        fail(TransportError::Kind::hostNotFound, detail);
        return;
    case QAbstractSocket::SocketTimeoutError:
        fail(TransportError::Kind::timedOut, detail);
        return;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        fail(TransportError::Kind::secureConnectionFailed, detail);
        return;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        fail(TransportError::Kind::proxyAuthenticationRequired, detail);
        return;
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        fail(TransportError::Kind::proxyRefused, detail);
        return;
    case QAbstractSocket::SocketAccessError:
        // How a tunnelling socket reports the proxy's "403 Forbidden".
        if (m_socket && m_socket->proxy().type() == QNetworkProxy::HttpProxy) {
            fail(TransportError::Kind::proxyRefused, detail);
            return;
        }
        break;
    default:
        break;
    }
    // Before the request went out the connection never came about; after, it broke.
    fail(m_stage == Stage::waiting ? TransportError::Kind::cannotConnect : TransportError::Kind::connectionLost,
         detail);
}

// Expects a complete body in m_answer. The response is stored before finish(), so listeners of
// finished() can read it.
void HttpExchange::succeed()
{
    if (m_stage == Stage::done)
        return;
    if (m_answer.body.size() > largestBody) {
        fail(TransportError::Kind::badServerResponse, QStringLiteral("the answer is too large"));
        return;
    }
    if (!m_buffer.isEmpty())
        m_keepAlive = false; // bytes beyond the answer: the connection is out of step
    m_response = std::move(m_answer);
    finish();
}

// The first outcome wins. finish() cuts the socket's signals before abort() runs, so the abort
// does not report back here as a second failure.
void HttpExchange::fail(TransportError::Kind kind, const QString &detail)
{
    if (m_stage == Stage::done)
        return;
    m_keepAlive = false;
    m_error = TransportError(kind, detail);
    finish();
    // Whatever was cut off mid-way leaves the socket out of step.
    if (m_socket)
        m_socket->abort();
}

void HttpExchange::finish()
{
    // Set before the signal goes out, so a listener sees isFinished() as true and a cancel() from
    // inside it does nothing.
    m_stage = Stage::done;
    m_idle.stop();
    m_deadline.stop();
    // Drops all connections from the socket to this exchange, so a reused socket does not feed a
    // later answer into it.
    if (m_socket)
        m_socket->disconnect(this);
    Q_EMIT finished();
}
