/*
 * Asks the bus daemon over D-Bus which Unix user owns a connection, and gives back an empty
 * optional for every outcome but a single numeric uid. Callers of busDaemon() share one instance,
 * which keeps no state between questions.
 */
#include "intents/PeerCredentials.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>

namespace {

class BusDaemonCredentials final : public PeerCredentials
{
public:
    QCoro::Task<std::optional<uint>> unixUser(QDBusConnection bus, QString sender) override
    {
        QDBusMessage question = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
        question << sender;
        QDBusPendingCall pending = bus.asyncCall(question, 5000);
        co_await pending;
        const QDBusMessage answer = pending.reply();
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1)
            co_return std::nullopt;
        // toUInt() also gives 0 when it fails, and 0 is root's uid, so ok decides and not the
        // number.
        bool ok = false;
        const uint uid = answer.arguments().first().toUInt(&ok);
        co_return ok ? std::optional<uint>(uid) : std::nullopt;
    }
};

}

std::shared_ptr<PeerCredentials> PeerCredentials::busDaemon()
{
    static const auto daemon = std::make_shared<BusDaemonCredentials>();
    return daemon;
}
