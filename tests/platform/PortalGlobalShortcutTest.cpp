#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "platform/PortalGlobalShortcut.h"

namespace {

// The desktop portal's GlobalShortcuts interface as a desktop offers it: a
// session per CreateSession, the shortcuts of BindShortcuts kept, answers as
// Response signals on the request objects the caller named.
class StandInPortal : public QDBusVirtualObject
{
public:
    explicit StandInPortal(QDBusConnection bus) : m_bus(std::move(bus)) {}

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        // Any property read gets the number 1, wrapped in a variant as the Properties interface
        // requires.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            return true;
        }
        if (message.interface() != QLatin1String("org.freedesktop.portal.GlobalShortcuts"))
            return false;
        // The options map comes last in both CreateSession and BindShortcuts, so one read serves
        // both.
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
        // A sender of :1.5 with the token abc gives the path ending in request/1_5/abc. The caller
        // can work out the same path beforehand and listen there before the Response is sent.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QVariantMap results;
        if (member == QLatin1String("CreateSession")) {
            session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                          .arg(sender, options.value(QStringLiteral("session_handle_token")).toString());
            results.insert(QStringLiteral("session_handle"), session);
        } else if (member == QLatin1String("BindShortcuts")) {
            // The list is stored before the counter goes up, so a test that has seen the new count
            // finds the matching list.
            bound = message.arguments().at(1).value<QDBusArgument>();
            ++binds;
        }
        auto response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                   QStringLiteral("Response"));
        // Response code 0 means success; only CreateSession puts anything in the results.
        response << uint(0) << results;
        connection.send(response);
        return true;
    }

    // The desktop reports a key-up of a shortcut.
    void release(const QString &id)
    {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                 QStringLiteral("Deactivated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0) << QVariantMap();
        m_bus.send(signal);
    }

    // The id and preferred trigger of each bound shortcut.
    QList<std::pair<QString, QString>> boundShortcuts()
    {
        QList<std::pair<QString, QString>> out;
        // The const reference selects QDBusArgument's reading overloads; on a non-const object
        // beginStructure() would be the writing one. Reading also moves the argument's position
        // along, so take the list once per bind.
        const QDBusArgument &reader = bound;
        reader.beginArray();
        while (!reader.atEnd()) {
            QString id;
            QVariantMap properties;
            reader.beginStructure();
            reader >> id >> properties;
            reader.endStructure();
            out.append({id, properties.value(QStringLiteral("preferred_trigger")).toString()});
        }
        reader.endArray();
        return out;
    }

    QString session;
    QDBusArgument bound;
    std::atomic<int> binds = 0;

private:
    QDBusConnection m_bus;
};

} // namespace

TEST(PortalGlobalShortcut, BindsThroughThePortalAndRunsAtKeyUp)
{
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    // The daemon prints its address as one line on standard output, and the newline has to go
    // before connecting.
    const QString address = QString::fromLatin1(daemon.readLine()).trimmed();
    {
        // Two named connections give the portal and the app separate unique names on the bus. The
        // enclosing block destroys the objects using them before they are disconnected below.
        QDBusConnection desktop = QDBusConnection::connectToBus(address, QStringLiteral("desktop"));
        QDBusConnection app = QDBusConnection::connectToBus(address, QStringLiteral("app"));
        EXPECT_FALSE(PortalGlobalShortcut::available(app)) << "no portal yet";

        // The portal answers from its own thread, as another process would while the app waits.
        QThread portalThread;
        StandInPortal portal(desktop);
        portal.moveToThread(&portalThread);
        portalThread.start();
        // Declared after the thread and the portal, so it runs before their destructors: a QThread
        // must not be destroyed while still running.
        const auto stopThread = qScopeGuard([&] {
            portalThread.quit();
            portalThread.wait();
        });
        // The object is registered before the service name, so whoever sees the name can already
        // call the object.
        ASSERT_TRUE(desktop.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        ASSERT_TRUE(PortalGlobalShortcut::available(app));

        PortalGlobalShortcut shortcut(QStringLiteral("toggleRecording"), QStringLiteral("Start or stop a recording"),
                                      app);
        QSignalSpy released(&shortcut, &GlobalShortcut::released);
        ASSERT_TRUE(shortcut.bind(GlobalShortcut::defaultToggleRecording()));
        // The count rises on the portal's thread, so it is polled while the event loop keeps
        // running.
        QTRY_COMPARE(portal.binds.load(), 1);
        const auto bound = portal.boundShortcuts();
        ASSERT_EQ(bound.size(), 1);
        EXPECT_EQ(bound[0].first, "toggleRecording");
        EXPECT_EQ(bound[0].second, "CTRL+ALT+LOGO+r");

        portal.release(QStringLiteral("toggleRecording"));
        QTRY_COMPARE(released.count(), 1);
        portal.release(QStringLiteral("somethingElse"));
        // A signal that must not come can't be waited for, so the loop runs 200 ms to give a wrong
        // one time to show up.
        QTest::qWait(200);
        EXPECT_EQ(released.count(), 1);

        // Another choice binds again in the same session.
        shortcut.bind(QKeySequence(QStringLiteral("Ctrl+Shift+F9")));
        QTRY_COMPARE(portal.binds.load(), 2);
        // Modifiers are sent in capitals and the key in lower case: Ctrl+Shift+F9 becomes
        // CTRL+SHIFT+f9.
        EXPECT_EQ(portal.boundShortcuts().value(0).second, "CTRL+SHIFT+f9");
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    daemon.terminate();
    daemon.waitForFinished(3000);
}
