/*
 * Runs the app's automation and its caller in one process and joins them only through the session
 * bus, so replies go through real D-Bus marshalling. SetUp() readies the service and the signed-in
 * client but leaves the automation off; a test calls startApp(), then call() or automationCall(),
 * and reads the reply with maps() and idsOf(). Fill `peers` before startApp(), because context()
 * reads it once while the automation is built.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

#include "StandinActionItems.h"
#include "StandinNotes.h"
#include "StandinService.h"
#include "intents/Automation.h"
#include "intents/PeerCredentials.h"
#include "service/APIClient.h"
#include "service/L10n.h"
#include "support/FakeUserPresence.h"
#include "support/MemoryTokenStore.h"
#include "support/ScriptedBrowser.h"
#include "support/TaskOutcome.h"

#include "FakePeerCredentials.h"

// The stand-in service with two users, a client signed in as the first, and
// the running app's automation on the private session bus under the app's
// name. Tests call it as another program would, over a second connection.
class AutomationTest : public ::testing::Test
{
protected:
    static inline const QString appName = QStringLiteral("digital.ozr.brevanto");

    void SetUp() override
    {
        L10n::shared()->setPreference(QStringLiteral("en"));
        // A failed ASSERT here skips the test body, yet TearDown() still runs, so it can't count
        // on a started app.
        ASSERT_TRUE(standin.listen());
        standin.addUser(
            {.id = "u1", .email = "ada@example.com", .username = "ada", .displayName = "Ada", .password = "secret-1"});
        standin.addUser(
            {.id = "u2", .email = "bob@example.com", .username = {}, .displayName = "Bob", .password = "secret-2"});
        client = std::make_unique<APIClient>(standin.baseURL(), std::make_shared<MemoryTokenStore>());
        signIn("u1");
        // Without this registration Qt can't marshal a list of maps, and maps() would have nothing
        // to cast to.
        qDBusRegisterMetaType<QList<QVariantMap>>();
    }

    void TearDown() override
    {
        // A test may have called stopApp() itself, and stopApp() dereferences appBus.
        if (appBus)
            stopApp();
    }

    // Can be called again mid-test, for example with "u2", to switch the account under a running
    // automation.
    void signIn(const QString &userId) { client->applyAuth(AuthResponse::fromJson(standin.signIn(userId))); }

    AutomationContext context()
    {
        // The raw pointers are borrowed from the fixture, which declares `automation` after them
        // so that it is destroyed first.
        return {client.get(),
                &presence,
                &browser,
                QUrl(QStringLiteral("https://app.example.test/web")),
                peers ? std::static_pointer_cast<PeerCredentials>(peers) : PeerCredentials::busDaemon(),
                uint(::getuid())};
    }

    // The app's side: its own connection, the name and the objects; with
    // `asTheAppBuildsIt`, the desktop's own presence, browser and bus daemon.
    void startApp(bool asTheAppBuildsIt = false)
    {
        appBus.emplace(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("app")));
        ASSERT_TRUE(appBus->isConnected());
        automation =
            asTheAppBuildsIt ? std::make_unique<Automation>(client.get()) : std::make_unique<Automation>(context());
        // Objects go up before the name is claimed, so a caller who can see the name also finds
        // the objects.
        ASSERT_TRUE(automation->registerOn(*appBus));
        ASSERT_TRUE(appBus->registerService(appName)) << "another test holds the app's name";
    }

    void stopApp()
    {
        // Takes down in reverse: the name goes first, so no new call is routed here while the
        // automation is destroyed.
        appBus->unregisterService(appName);
        automation.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        appBus.reset();
    }

    // A call from another program; the event loop runs until the answer.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(appName, path, interface, method);
        message.setArguments(arguments);
        // Must be asynchronous: the app answers on this same thread, so a blocking call would keep
        // it from ever replying.
        QDBusPendingCall pending = callerBus.asyncCall(message, 20000);
        QDBusPendingCallWatcher watcher(pending);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 20000));
        return pending.reply();
    }

    QDBusMessage automationCall(const QString &method, const QVariantList &arguments = {})
    {
        return call(Automation::objectPath, Automation::interfaceName, method, arguments);
    }

    static QList<QVariantMap> maps(const QDBusMessage &reply)
    {
        // A reply with no arguments gives an empty list, not a failure.
        return qdbus_cast<QList<QVariantMap>>(reply.arguments().value(0));
    }

    static QStringList idsOf(const QList<QVariantMap> &entries)
    {
        QStringList ids;
        for (const QVariantMap &entry : entries)
            ids.append(entry.value(QStringLiteral("id")).toString());
        return ids;
    }

    StandinActionItems &items() { return standin.part<StandinActionItems>(); }
    StandinNotes &notes() { return standin.part<StandinNotes>(); }

    StandinService standin;
    std::unique_ptr<APIClient> client;
    FakeUserPresence presence;
    ScriptedBrowser browser;
    std::shared_ptr<FakePeerCredentials> peers; // none: the real bus daemon answers
    std::optional<QDBusConnection> appBus;
    std::unique_ptr<Automation> automation;
    QDBusConnection callerBus = QDBusConnection::sessionBus();
};
