/*
 * Turns the stored text into one bindable key combination and picks the backend that can watch for
 * it. forDesktop does not call bind itself, and it may return null.
 */
#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QLoggingCategory>

#include "platform/DisplaySession.h"
#include "platform/PlatformLog.h"
#include "platform/PortalGlobalShortcut.h"
#include "platform/UserDefaults.h"
#include "platform/X11KeyGrab.h"

QKeySequence GlobalShortcut::defaultToggleRecording()
{
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_R);
}

QKeySequence GlobalShortcut::stored(const QString &name)
{
    // Nothing stored and an empty text differ: the first gives the default, the second parses to
    // an empty sequence and leaves the shortcut unbound without a warning.
    const std::optional<QString> stored = UserDefaults::shortcut(name).stored();
    if (!stored)
        return name == QLatin1String(toggleRecording) ? defaultToggleRecording() : QKeySequence();
    const QString text = *stored;
    // A text such as "Ctrl+K, Ctrl+C" parses to two combinations, so count() is 2 and the check
    // below empties it.
    QKeySequence keys = QKeySequence::fromString(text, QKeySequence::PortableText);
    // One combination of known keys; anything else is not a shortcut we can bind.
    if (keys.count() != 1 || keys[0].key() == Qt::Key_unknown || keys[0].key() == 0)
        keys = QKeySequence();
    if (!text.isEmpty() && keys.isEmpty())
        qCWarning(lcShortcut) << "the stored shortcut" << text << "is not a key combination; none is bound";
    return keys;
}

std::unique_ptr<GlobalShortcut> GlobalShortcut::forDesktop(const QString &name, const QString &description)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Asked first, so the portal also wins on an X11 session that offers it.
    if (bus.isConnected() && PortalGlobalShortcut::available(bus))
        return std::make_unique<PortalGlobalShortcut>(name, description, bus);
    // On Xwayland an X key grab sees only the keys typed into X clients' windows.
    if (X11KeyGrab::available() && !DisplaySession::isWayland())
        return std::make_unique<X11KeyGrab>();
    qCInfo(lcShortcut) << "no global shortcut service on this desktop; bind a key to `brevanto --toggle-recording`";
    return nullptr;
}
