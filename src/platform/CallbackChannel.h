#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

// The path by which a `brevanto --callback <url>` process, started by the
// browser, hands the address to the running app: a local socket in a folder
// only this user can reach. The running app listens; the second process
// connects, writes the address and one line back says whether it was taken.
namespace CallbackChannel {

// "<runtime dir>/brevanto/callback"; empty when no private folder can be made.
QString socketPath();

// Prepares the private folder (mode 0700, owned by us). False when it is
// missing, owned by another user or reachable by others.
bool preparePrivateFolder();

// Entry of the second process: when the arguments ask for `--callback <url>`,
// forwards the address and returns the exit code (0 when the running app took
// it); otherwise nothing, and the app starts normally.
std::optional<int> runForwarderIfAsked(int argc, char *argv[]);

// Hands `url` to the running app; true when the app accepted it.
bool forward(const QString &url, int timeoutMs = 10000);

}

// The listening end, in the running app. Each connection must come from a
// process of the same user; it may send one line (the address) and gets "ok"
// or "refused" back.
class CallbackServer : public QObject
{
    Q_OBJECT
public:
    // Returns whether the address was taken by a waiting flow.
    using Handler = std::function<bool(const QUrl &)>;

    explicit CallbackServer(Handler handler, QObject *parent = nullptr);
    ~CallbackServer() override;

    // Starts listening at CallbackChannel::socketPath(); a stale socket left by
    // a crashed run is replaced, a live one (another running app) is not.
    bool listen();
    bool isListening() const;

private:
    void accept();
    void readFrom(QLocalSocket *socket);

    Handler m_handler;
    QLocalServer *m_server = nullptr;
};
