// What another program of the user may write to the browser-callback socket:
// a line, read by the running app's callback server and offered to a waiting
// sign-in or calendar connection (the input's first byte picks which). Over a
// real local socket in a private runtime folder.
#include <QCoro/QCoroTask>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

#include "FuzzMain.h"
#include "platform/CallbackChannel.h"
#include "platform/CallbackRouter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureFuzzApplication();
    static QTemporaryDir *runtime = [] {
        auto *dir = new QTemporaryDir;
        QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir->path()));
        return dir;
    }();
    (void)runtime;
    static CallbackRouter *router = new CallbackRouter(false);
    static CallbackServer *server = [] {
        auto *s = new CallbackServer([](const QUrl &url) { return router->deliver(url); });
        s->listen();
        return s;
    }();
    (void)server;

    QByteArray bytes = fuzzBytes(data, size);
    const auto flow =
        !bytes.isEmpty() && (bytes.front() & 1) ? WebAuthSession::Flow::Calendar : WebAuthSession::Flow::SignIn;
    QPointer<PendingCallback> pending = router->begin(flow);
    QLocalSocket socket;
    socket.connectToServer(CallbackChannel::socketPath());
    if (socket.waitForConnected(1000)) {
        const QByteArray line = bytes.mid(1);
        socket.write(line);
        socket.flush();
        // A whole line is answered ("ok" or "refused"); the start of one only read.
        if (line.contains('\n')) {
            QEventLoop answered;
            QObject::connect(&socket, &QLocalSocket::readyRead, &answered, &QEventLoop::quit);
            QObject::connect(&socket, &QLocalSocket::disconnected, &answered, &QEventLoop::quit);
            QTimer::singleShot(1000, &answered, &QEventLoop::quit);
            answered.exec();
        } else
            QCoreApplication::processEvents();
        socket.abort();
    }
    if (pending && !pending->isDone())
        pending->fail(WebAuthSession::Error::Kind::Cancelled);
    delete pending;
    return 0;
}
