#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>
#include <functional>

#include "platform/GlobalShortcut.h"

// A global shortcut through the XDG desktop portal (org.freedesktop.portal.
// GlobalShortcuts): a session is created, the shortcut is bound with our
// preferred keys, and the desktop (which may let the user pick other keys)
// reports presses as Activated and key-ups as Deactivated.
class PortalGlobalShortcut : public GlobalShortcut
{
    Q_OBJECT

public:
    PortalGlobalShortcut(QString name, QString description, QDBusConnection bus, QObject *parent = nullptr);

    // Whether the session bus has a portal with the GlobalShortcuts interface.
    static bool available(QDBusConnection bus);
    // "CTRL+ALT+LOGO+r": the trigger form the desktop portal expects.
    static QString triggerText(const QKeySequence &keys);

    bool bind(const QKeySequence &keys) override;
    QString backendName() const override { return QStringLiteral("XDG desktop portal"); }

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results);
    void onDeactivated(const QDBusMessage &signal);

private:
    void createSession();
    void bindShortcuts();
    // Calls a portal method whose answer comes as a Response signal on a request object.
    void request(const QString &method, const QList<QVariant> &arguments, const QString &token,
                 std::function<void(uint, const QVariantMap &)> then);

    QString m_name;
    QString m_description;
    QDBusConnection m_bus;
    QKeySequence m_keys;
    QDBusObjectPath m_session;
    bool m_creating = false;
    int m_tokens = 0;
    std::function<void(uint, const QVariantMap &)> m_pending;
    QString m_pendingPath;
};
