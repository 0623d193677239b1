/*
 * Asks the Secret Service in two steps: ReadAlias turns the alias "default" into a collection's
 * object path, then a property read on that path gives Locked. A failure at either step ends in
 * false. No state is cached, so changed() only tells listeners that it is worth calling isLocked
 * again.
 */
#include "platform/KeyringLock.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QPointer>

namespace {

const QString secretsService = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
// Applies to each call: the two run one after the other, so isLocked can take up to 10 seconds.
constexpr int callTimeoutMs = 5000;

}

KeyringLock::KeyringLock(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    for (const char *signal : {"CollectionChanged", "CollectionCreated", "CollectionDeleted"})
        m_bus.connect(secretsService, secretsPath, serviceInterface, QString::fromLatin1(signal), this,
                      SLOT(onCollectionChanged()));
}

KeyringLock *KeyringLock::shared()
{
    // Never deleted, so it has no destruction order to respect at exit.
    static auto *lock = new KeyringLock();
    return lock;
}

void KeyringLock::onCollectionChanged()
{
    Q_EMIT changed();
}

QCoro::Task<bool> KeyringLock::isLocked()
{
    QPointer<KeyringLock> self(this);
    // A copy, because this object may be gone when the first co_await resumes; the second call
    // then uses no member.
    const QDBusConnection bus = m_bus;
    if (!bus.isConnected())
        co_return false;

    QDBusMessage alias =
        QDBusMessage::createMethodCall(secretsService, secretsPath, serviceInterface, QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusPendingCall aliasCall = bus.asyncCall(alias, callTimeoutMs);
    const QDBusMessage aliasAnswer = co_await aliasCall;
    if (aliasAnswer.type() != QDBusMessage::ReplyMessage || aliasAnswer.arguments().isEmpty())
        co_return false;
    const QString collection = aliasAnswer.arguments().first().value<QDBusObjectPath>().path();
    // The service answers "/" when no collection carries the alias.
    if (collection.isEmpty() || collection == u"/")
        co_return false;

    QDBusMessage get = QDBusMessage::createMethodCall(
        secretsService, collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << collectionInterface << QStringLiteral("Locked");
    const QDBusPendingCall getCall = bus.asyncCall(get, callTimeoutMs);
    const QDBusMessage answer = co_await getCall;
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        co_return false;
    // Properties.Get wraps its value in a variant, hence the extra unwrapping before toBool.
    co_return answer.arguments().first().value<QDBusVariant>().variant().toBool();
}
