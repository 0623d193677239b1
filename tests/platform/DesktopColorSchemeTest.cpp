#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/DesktopColorScheme.h"
#include "service/Palette.h"

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// A stand-in for the desktop portal's settings on the test's private session
// bus: answers Read and announces changes the way the real portal does. It has
// a bus connection of its own, as a separate process would.
class StandInPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit StandInPortal(uint scheme)
        : m_scheme(scheme),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in-portal")))
    {}

    ~StandInPortal() override { QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-portal")); }

    bool publish()
    {
        return m_bus.registerObject(portalPath, this, QDBusConnection::ExportAllSlots)
               && m_bus.registerService(portalService);
    }

    void change(uint scheme)
    {
        m_scheme = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(m_scheme));
        m_bus.send(signal);
    }

public Q_SLOTS:
    // The real portal's Read wraps the value in one more variant.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (group != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(m_scheme)));
    }

private:
    uint m_scheme;
    QDBusConnection m_bus;
};

class DesktopColorSchemeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run inside tests/fixtures/with-fixtures)";
    }

    static void setWindowColour(QColor colour)
    {
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Window, colour);
        QGuiApplication::setPalette(palette);
    }
};

}

TEST_F(DesktopColorSchemeTest, FollowsThePortalsSetting)
{
    StandInPortal portal(1); // prefer dark
    ASSERT_TRUE(portal.publish());

    DesktopColorScheme scheme;
    QSignalSpy changed(&scheme, &ColorScheme::changed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheme.isDark(); }, 5000));

    portal.change(2); // prefer light
    EXPECT_TRUE(QTest::qWaitFor([&] { return !scheme.isDark(); }, 5000));
    EXPECT_EQ(changed.size(), 2);

    // The portal outranks the application palette while it states a preference.
    setWindowColour(QColor(0x20, 0x20, 0x20));
    EXPECT_FALSE(scheme.isDark());

    // "No preference": the palette decides again.
    portal.change(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheme.isDark(); }, 5000));
    EXPECT_EQ(changed.size(), 3);
}

// GNOME's default style sends 0 after 1: the app goes back to the desktop's
// own light palette, not the dark one it put in place itself.
TEST_F(DesktopColorSchemeTest, NoPreferenceAfterDarkRestoresTheDesktopsPalette)
{
    setWindowColour(QColor(0xF6, 0xF5, 0xF4)); // the desktop's own, light
    StandInPortal portal(1);
    ASSERT_TRUE(portal.publish());

    DesktopColorScheme scheme;
    Palette palette(&scheme);
    palette.applyToApplication();
    ASSERT_TRUE(QTest::qWaitFor([&] { return palette.isDark(); }, 5000));
    EXPECT_LT(QGuiApplication::palette().color(QPalette::Window).lightness(), 128) << "the app went dark";
    EXPECT_GT(QGuiApplication::palette().color(QPalette::WindowText).lightness(), 128);

    portal.change(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !palette.isDark(); }, 5000)) << "stuck dark";
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(0xF6, 0xF5, 0xF4));

    // And a desktop that turns dark by itself with no preference stated is followed.
    setWindowColour(QColor(0x24, 0x24, 0x24));
    EXPECT_TRUE(palette.isDark());
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(0x24, 0x24, 0x24));
}

TEST_F(DesktopColorSchemeTest, WithoutAPortalFollowsTheApplicationPalette)
{
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(portalService).value());
    setWindowColour(Qt::white);

    DesktopColorScheme scheme;
    QSignalSpy changed(&scheme, &ColorScheme::changed);
    QTest::qWait(50); // let the failed portal read come back
    EXPECT_FALSE(scheme.isDark());

    setWindowColour(QColor(0x20, 0x20, 0x20));
    EXPECT_TRUE(scheme.isDark());
    EXPECT_EQ(changed.size(), 1);

    setWindowColour(QColor(0x20, 0x20, 0x20));
    EXPECT_EQ(changed.size(), 1);
}

#include "DesktopColorSchemeTest.moc"
