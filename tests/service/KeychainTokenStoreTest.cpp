#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include "service/KeychainTokenStore.h"
#include "support/TaskOutcome.h"

namespace {

using Status = TokenStore::Status;

// A key of its own, so the test never touches the app's real item.
const QString testKey = QStringLiteral("refreshToken-test");

TEST(KeychainTokenStore, RoundTripThroughTheSecretService)
{
    KeychainTokenStore store(testKey);
    ASSERT_EQ(*awaitTask(store.save(std::nullopt)).value, Status::ok);

    auto missing = awaitTask(store.read());
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.value->status, Status::notFound);
    EXPECT_FALSE(missing.value->token);

    EXPECT_EQ(*awaitTask(store.save(QStringLiteral("first-token"))).value, Status::ok);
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

// Run by the test below in a process whose session bus does not exist.
TEST(KeychainTokenStore, UnreachableKeyringChild)
{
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

TEST(KeychainTokenStore, UnreachableKeyringIsAStateNotACrash)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BREVANTO_KEYRING_CHILD", "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevanto-test-bus");
    env.insert("QT_LOGGING_TO_CONSOLE", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=KeychainTokenStore.UnreachableKeyringChild"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_TRUE(output.contains("the keyring cannot be read")) << output.toStdString();
}

}
