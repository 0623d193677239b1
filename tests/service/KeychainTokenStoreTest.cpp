/*
 * Drives KeychainTokenStore against the session bus's real Secret Service: a token is saved,
 * replaced, read and removed, first with the keyring open, then locked, then with no bus to reach
 * at all. Each store call is a task, and awaitTask hands back its outcome, so the steps of a test
 * happen in order. The locked case goes around the store, with helpers that send their own D-Bus
 * calls to lock and unlock the default collection. The unreachable case needs a process of its
 * own, so one test starts this same program again with a changed environment and judges its exit
 * and output.
 */
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "platform/KeyringLock.h"
#include "service/KeychainTokenStore.h"
#include "support/TaskOutcome.h"

namespace {

using Status = TokenStore::Status;

// A key of its own, so the test never touches the app's real item.
const QString testKey = QStringLiteral("refreshToken-test");

TEST(KeychainTokenStore, RoundTripThroughTheSecretService)
{
    KeychainTokenStore store(testKey);
    // Clears what an interrupted run may have left under the key, so that the notFound below
    // really is about a missing item.
    ASSERT_EQ(*awaitTask(store.save(std::nullopt)).value, Status::ok);

    auto missing = awaitTask(store.read());
    // A missing item is an ordinary result carried in the status, not a failed task, so both are
    // checked.
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.value->status, Status::notFound);
    EXPECT_FALSE(missing.value->token);

    EXPECT_EQ(*awaitTask(store.save(QStringLiteral("first-token"))).value, Status::ok);
    // Has to replace the first token, since the read below expects this one; the ö and é show that
    // text outside ASCII survives the way there and back.
    EXPECT_EQ(*awaitTask(store.save(QStringLiteral("second-tökén"))).value, Status::ok);
    auto read = awaitTask(store.read());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value->status, Status::ok);
    EXPECT_EQ(read.value->token, QStringLiteral("second-tökén"));

    // Saving nothing removes the item; removing it again is fine.
    EXPECT_EQ(*awaitTask(store.save(std::nullopt)).value, Status::ok);
    EXPECT_EQ(*awaitTask(store.save(std::nullopt)).value, Status::ok);
    EXPECT_EQ(awaitTask(store.read()).value->status, Status::notFound);
}

// The Secret Service's own calls, as a desktop's keyring tool makes them.
struct SecretSecret
{
    // The order of the members is the order on the bus, where the struct has the signature
    // (oayays); both stream operators depend on it.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The structure markers make the four members travel as one D-Bus struct; without them they would
// be four loose values and the signature would not match.
QDBusArgument &operator<<(QDBusArgument &out, const SecretSecret &secret)
{
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

// The tests only send this struct, but registering the type with QtDBus takes both directions.
const QDBusArgument &operator>>(const QDBusArgument &in, SecretSecret &secret)
{
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

// Blocks until the service answers or the call times out. A failure comes back as an error
// message, not as an exception, and its errorMessage() is what the assertions print.
QDBusMessage secretsCall(const QString &path, const QString &interface, const QString &method, const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.secrets", path, interface, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call);
}

const QString defaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");

// A failed ASSERT leaves only this helper, not the test that called it; gtest also allows ASSERT
// only in functions that return void, which is why the helpers return nothing.
void lockKeyring()
{
    // Lock takes an array of object paths, so even a single path is wrapped in a typed list.
    const QDBusMessage answer =
        secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                    {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(defaultCollection)})});
    ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
}

// gnome-keyring's unlock without a prompt, with the password the fixture set.
void unlockKeyring()
{
    // Has to come before the struct is put into a call's arguments, as QtDBus cannot marshal a
    // type it does not know. Registering it again does no harm.
    qDBusRegisterMetaType<SecretSecret>();
    const QDBusMessage opened = secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                            {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
    // The reply holds the algorithm's output first and the session's path second.
    const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();
    const QString collection = secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                                           {QStringLiteral("default")})
                                   .arguments()
                                   .first()
                                   .value<QDBusObjectPath>()
                                   .path();
    // Bound to the session opened above; the parameters stay empty because a plain session uses no
    // cipher that would need them.
    const SecretSecret password{session, {}, "not-empty", QStringLiteral("text/plain")};
    const QDBusMessage answer = secretsCall(
        "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword", {QVariant::fromValue(QDBusObjectPath(collection)), QVariant::fromValue(password)});
    ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
}

TEST(KeychainTokenStore, ALockedKeyringIsUnavailableNotEmpty)
{
    KeyringLock lock;
    KeychainTokenStore store(testKey, &lock);
    ASSERT_EQ(*awaitTask(store.save(QStringLiteral("kept-token"))).value, Status::ok);
    EXPECT_FALSE(*awaitTask(lock.isLocked()).value);

    // Attached before the keyring is locked, so it may count the locking as well as the unlocking;
    // the check below therefore asks for at least one signal.
    QSignalSpy changed(&lock, &KeyringLock::changed);
    lockKeyring();
    EXPECT_TRUE(*awaitTask(lock.isLocked()).value);
    auto read = awaitTask(store.read());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value->status, Status::unavailable);
    // A delete there would "succeed" and leave the item: it is refused instead.
    EXPECT_EQ(*awaitTask(store.save(std::nullopt)).value, Status::unavailable);

    int seen = 0;
    // Registered while the keyring is still locked, so that the unlocking can be what triggers it.
    store.onMayBeAvailable([&] { ++seen; });
    unlockKeyring();
    // Keeps the event loop running while it waits, which the service's signal needs to arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen > 0; }, 5000));
    EXPECT_GE(changed.count(), 1);
    auto again = awaitTask(store.read());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value->status, Status::ok);
    EXPECT_EQ(again.value->token, QStringLiteral("kept-token"));
    EXPECT_EQ(*awaitTask(store.save(std::nullopt)).value, Status::ok);
}

// Run by the test below in a process whose session bus does not exist.
TEST(KeychainTokenStore, UnreachableKeyringChild)
{
    // In an ordinary run the bus exists and the expectations below would not hold, so the test
    // skips itself unless its parent set the variable.
    if (qEnvironmentVariable("BREVANTO_KEYRING_CHILD") != QLatin1String("1"))
        GTEST_SKIP() << "runs only as the child of UnreachableKeyringIsAStateNotACrash";
    KeychainTokenStore store(testKey);
    auto read = awaitTask(store.read());
    ASSERT_TRUE(read.ok()) << read.errorText();
    EXPECT_EQ(read.value->status, Status::unavailable);
    EXPECT_FALSE(read.value->token);
    auto saved = awaitTask(store.save(QStringLiteral("kept-nowhere")));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved.value, Status::unavailable);
}

// Qt opens the session bus connection once per process, from the environment, so a bad address can
// only be tried in a fresh process.
TEST(KeychainTokenStore, UnreachableKeyringIsAStateNotACrash)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BREVANTO_KEYRING_CHILD", "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevanto-test-bus");
    // Keeps Qt's log on the console, where the merged channels pick it up for the text searched
    // below.
    env.insert("QT_LOGGING_TO_CONSOLE", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=KeychainTokenStore.UnreachableKeyringChild"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    // A crash shows in the exit status and a failed expectation in the exit code. A child that
    // skipped its test would still exit with 0, which the "1 test" line rules out.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_TRUE(output.contains("the keyring cannot be read")) << output.toStdString();
}

}
