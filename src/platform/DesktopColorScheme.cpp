#include "platform/DesktopColorScheme.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPalette>
#include <optional>

#include "platform/PlatformLog.h"

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Read() answers the value wrapped in one more variant than SettingChanged
// carries; unwrap however deep it comes.
QVariant unwrap(QVariant value)
{
    for (int depth = 0; depth < 4; ++depth) {
        if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
        } else if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            // A variant inside a variant may also arrive still marshalled.
            QDBusVariant inner;
            value.value<QDBusArgument>() >> inner;
            value = inner.variant();
        } else {
            break;
        }
    }
    return value;
}

// The desktop's own application palette, recorded before the app first puts
// one of its own in place; and whether a palette change is the app's own doing.
std::optional<QPalette> recordedDesktopPalette;
bool settingOwnPalette = false;

bool hasGuiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

// A palette that someone else puts in place (the platform theme, a test
// playing the desktop) is the desktop's from then on. Whichever event filter
// hears of the change first records it.
void notePaletteChange()
{
    if (recordedDesktopPalette && !settingOwnPalette)
        recordedDesktopPalette = QGuiApplication::palette();
}

class DesktopPaletteRecorder : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            notePaletteChange();
        return false;
    }
};

}

QPalette ColorScheme::desktopPalette()
{
    if (recordedDesktopPalette)
        return *recordedDesktopPalette;
    return hasGuiApplication() ? QGuiApplication::palette() : QPalette();
}

void ColorScheme::setAppPalette(const QPalette &palette, bool announce)
{
    if (!hasGuiApplication())
        return;
    if (!recordedDesktopPalette) {
        recordedDesktopPalette = QGuiApplication::palette();
        qApp->installEventFilter(new DesktopPaletteRecorder(qApp));
    }
    const bool outer = !settingOwnPalette;
    settingOwnPalette = true;
    const QPalette before = QGuiApplication::palette();
    QGuiApplication::setPalette(palette);
    if (announce && QGuiApplication::palette() == before) {
        QEvent changed(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(qApp, &changed);
    }
    if (outer)
        settingOwnPalette = false;
}

ColorScheme *ColorScheme::desktop()
{
    static ColorScheme *scheme = new DesktopColorScheme(qApp);
    return scheme;
}

DesktopColorScheme::DesktopColorScheme(QObject *parent) : ColorScheme(parent)
{
    m_dark = paletteIsDark();
    if (qApp)
        qApp->installEventFilter(this);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCInfo(lcColorScheme) << "no session bus; following the application palette";
        return;
    }
    // The slot's QDBusVariant is looked up by name when the signal is hooked up;
    // Qt registers that name only on first use.
    qRegisterMetaType<QDBusVariant>();
    if (!bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QString, QString, QDBusVariant))))
        qCWarning(lcColorScheme) << "cannot follow the desktop portal's settings:" << bus.lastError().message();
    readPortal();
}

bool DesktopColorScheme::isDark() const
{
    return m_dark;
}

void DesktopColorScheme::readPortal()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << appearanceGroup << colorSchemeKey;
    // Asynchronous: a portal that is slow to start must not hold up the window.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            qCInfo(lcColorScheme) << "desktop portal gives no colour scheme:" << reply.error().name()
                                  << "; following the application palette";
            return;
        }
        setPortalValue(reply.value().variant());
    });
}

void DesktopColorScheme::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == appearanceGroup && key == colorSchemeKey)
        setPortalValue(value.variant());
}

void DesktopColorScheme::setPortalValue(const QVariant &value)
{
    const QVariant plain = unwrap(value);
    bool ok = false;
    const uint number = plain.toUInt(&ok);
    if (!ok || number > uint(Preference::Light)) {
        qCWarning(lcColorScheme) << "unexpected colour-scheme value from the desktop portal:" << plain;
        m_portal.reset();
    } else {
        m_portal = Preference(number);
    }
    reevaluate();
}

bool DesktopColorScheme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        notePaletteChange();
        reevaluate();
    }
    return ColorScheme::eventFilter(watched, event);
}

void DesktopColorScheme::reevaluate()
{
    bool dark = false;
    if (m_portal == Preference::Dark)
        dark = true;
    else if (m_portal == Preference::Light)
        dark = false;
    else
        dark = paletteIsDark();
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT changed();
}

bool DesktopColorScheme::paletteIsDark()
{
    // The desktop's palette, not the one the app chose for the portal's
    // preference: with "no preference" the desktop's own lightness decides.
    if (!hasGuiApplication())
        return false;
    return desktopPalette().color(QPalette::Window).lightness() < 128;
}
