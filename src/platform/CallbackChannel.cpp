/*
 * Carries one address from a short-lived second process to the running app over a local socket.
 * The sender checks the folder, connects, writes the address with a newline and waits for the
 * reply. CallbackServer prepares the same folder, checks each peer's user id, reads a single line,
 * passes it to the handler and answers with the handler's verdict before closing. Both ends accept
 * only addresses with the brevanto scheme.
 */
#include "platform/CallbackChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatformLog.h"

// Addresses that pass here carry one-time codes: they are never logged.

namespace {

// 16384 bytes. An unfinished line is refused once more than this is waiting.
constexpr qsizetype maxLineBytes = 16 * 1024;
constexpr int connectionTimeoutMs = 10000;

const QByteArray okReply = QByteArrayLiteral("ok\n");
const QByteArray refusedReply = QByteArrayLiteral("refused\n");

QString folderPath()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    return runtime + QStringLiteral("/brevanto");
}

// lstat does not follow a symbolic link, so a link to a folder fails the directory test. Any group
// or other permission bit fails too: 0700 passes, while 0750 leaves 050 after the mask.
bool isPrivateFolder(const QString &path)
{
    struct stat st
    {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The kernel supplies these credentials, so the peer cannot choose them. A failed query counts as
// another user.
bool peerIsSameUser(QLocalSocket *socket)
{
    struct ucred cred
    {};
    socklen_t len = sizeof cred;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
}

bool isCallbackAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("brevanto");
}

}

namespace CallbackChannel {

QString socketPath()
{
    const QString folder = folderPath();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/callback");
}

bool preparePrivateFolder()
{
    const QString folder = folderPath();
    if (folder.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(folder);
    // An existing folder is no error here; isPrivateFolder then decides whether its type, owner
    // and mode will do.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateFolder(folder);
}

// Each wait gets the full timeoutMs, so the whole call can take longer than that.
bool forward(const QString &url, int timeoutMs)
{
    if (!isCallbackAddress(url)) {
        qCWarning(lcBrowserCallback) << "not a brevanto: address; nothing forwarded";
        return false;
    }
    const QString path = socketPath();
    // Only a folder of our own can hold the app's socket: never hand a code to
    // a listener someone else could have put there.
    if (path.isEmpty() || !isPrivateFolder(QFileInfo(path).absolutePath())) {
        qCWarning(lcBrowserCallback) << "no private callback folder; is Brevanto running?";
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        qCWarning(lcBrowserCallback) << "Brevanto is not running:" << socket.errorString();
        return false;
    }
    // The newline completes the line; without it the server's canReadLine stays false and no
    // handler runs.
    socket.write(url.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray reply;
    // Ends on a full reply line, on a timeout or when the server closes the connection.
    while (!reply.contains('\n') && socket.waitForReadyRead(timeoutMs))
        reply += socket.readAll();
    reply += socket.readAll();
    if (reply == okReply)
        return true;
    qCWarning(lcBrowserCallback)
        << "Brevanto refused the sign-in address (no sign-in waiting for it, or not its answer)";
    return false;
}

// Exit codes are 0 when the address was taken, 1 when it was not and 2 when none follows the
// option. The QCoreApplication is created only once the option is found, so a normal start can
// still build its own.
std::optional<int> runForwarderIfAsked(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--callback") != 0)
            continue;
        QCoreApplication app(argc, argv);
        if (i + 1 >= argc) {
            qCWarning(lcBrowserCallback) << "--callback needs an address";
            return 2;
        }
        return forward(QString::fromLocal8Bit(argv[i + 1])) ? 0 : 1;
    }
    return std::nullopt;
}

}

CallbackServer::CallbackServer(Handler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler)) {}

CallbackServer::~CallbackServer()
{
    if (m_server)
        m_server->close();
}

bool CallbackServer::isListening() const
{
    return m_server && m_server->isListening();
}

// May be called repeatedly: a server already listening is kept, and one left from a failed attempt
// is replaced.
bool CallbackServer::listen()
{
    if (isListening())
        return true;
    if (!CallbackChannel::preparePrivateFolder()) {
        qCWarning(lcBrowserCallback) << "cannot make a private folder for the callback socket";
        return false;
    }
    const QString path = CallbackChannel::socketPath();
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CallbackServer::accept);
    if (m_server->listen(path))
        return true;
    // The path may belong to a live app or be left over. A connection within 500 ms proves a live
    // one, which must keep its socket; otherwise the leftover is removed and listening is tried
    // once more.
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            qCWarning(lcBrowserCallback) << "another Brevanto already takes browser callbacks";
            return false;
        }
        QLocalServer::removeServer(path);
        if (m_server->listen(path))
            return true;
    }
    qCWarning(lcBrowserCallback) << "cannot listen for browser callbacks:" << m_server->errorString();
    return false;
}

void CallbackServer::accept()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            qCWarning(lcBrowserCallback) << "refused a callback connection from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that never finishes its line must not hold the connection.
        QTimer::singleShot(connectionTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Data that arrived before readyRead was connected may bring no further signal, so it is
        // read now.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

// Runs again for each arriving piece and returns without a reply until a whole line is there or
// the limit is passed.
void CallbackServer::readFrom(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxLineBytes) {
            socket->write(refusedReply);
            socket->disconnectFromServer();
        }
        return;
    }
    // Room for the longest line allowed and its line end: a longer one is
    // refused whole, never cut to size and taken.
    const QByteArray raw = socket->readLine(maxLineBytes + 2);
    // From here the connection has had its one line; later data no longer reaches this method, so
    // the handler runs at most once per connection.
    socket->disconnect(this);
    if (!raw.endsWith('\n')) {
        qCInfo(lcBrowserCallback) << "refused a browser callback: the address is too long";
        socket->write(refusedReply);
        socket->disconnectFromServer();
        return;
    }
    const QByteArray line = raw.trimmed();
    const QString text = QString::fromUtf8(line);
    // The order matters: the handler sees only addresses that have passed the scheme check, and a
    // missing handler means refusal.
    const bool taken = isCallbackAddress(text) && m_handler && m_handler(QUrl(text, QUrl::StrictMode));
    if (!taken)
        qCInfo(lcBrowserCallback)
            << "refused a browser callback: no sign-in is waiting for it, or it is not its answer";
    socket->write(taken ? okReply : refusedReply);
    // Closes only after the pending reply has been written.
    socket->disconnectFromServer();
}
