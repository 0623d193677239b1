/*
 * Talks to the desktop portal over the bus by asynchronous calls. bind() stores the keys and
 * either creates the session or, when one exists, binds in it straight away; the answer to a
 * session's creation leads on to the binding. Both steps go through request(), which subscribes to
 * the answer's object path before it sends the call and keeps one continuation for onResponse() to
 * run. Tokens come from a shared counter, so no two requests of one instance share a path.
 * Deactivated signals come in apart from this chain and turn into released() when session and name
 * match.
 */
#include "platform/PortalGlobalShortcut.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QLoggingCategory>

#include "platform/PlatformLog.h"

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// One entry of BindShortcuts' a(sa{sv}).
struct ShortcutEntry
{
    QString id;
    QVariantMap properties;
};

} // namespace

Q_DECLARE_METATYPE(ShortcutEntry)

QDBusArgument &operator<<(QDBusArgument &argument, const ShortcutEntry &entry)
{
    // The structure brackets make each entry one (sa{sv}) on the wire; without them the id and the
    // map would be written as two separate values.
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ShortcutEntry &entry)
{
    // Reads the fields in the order the writing operator puts them; the two must change together.
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

PortalGlobalShortcut::PortalGlobalShortcut(QString name, QString description, QDBusConnection bus, QObject *parent)
    : GlobalShortcut(parent), m_name(std::move(name)), m_description(std::move(description)), m_bus(std::move(bus))
{
    // Qt can only marshal a custom type inside a QVariant once it is registered, so this has to
    // come before bindShortcuts() wraps its list of entries.
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<QList<ShortcutEntry>>();
    if (!m_bus.connect(portalService, portalPath, portalInterface, QStringLiteral("Deactivated"), this,
                       SLOT(onDeactivated(QDBusMessage))))
        qCWarning(lcShortcut) << "cannot follow the portal's shortcut signals:" << m_bus.lastError().message();
}

bool PortalGlobalShortcut::available(QDBusConnection bus)
{
    // A bus that is not connected has no interface object, so the null test comes before the
    // question about the service.
    if (!bus.interface() || !bus.interface()->isServiceRegistered(portalService))
        return false;
    // The portal answers for its interfaces' versions as properties; an absent
    // interface gives an error.
    auto message = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << portalInterface << QStringLiteral("version");
    // Blocks the caller for up to two seconds. Only the kind of answer counts: the version itself
    // is not read, and an error or a timeout means not available.
    const QDBusMessage answer = bus.call(message, QDBus::Block, 2000);
    return answer.type() == QDBusMessage::ReplyMessage;
}

QString PortalGlobalShortcut::triggerText(const QKeySequence &keys)
{
    if (keys.isEmpty())
        return {};
    // Only the first chord of a sequence is used: "Ctrl+K, Ctrl+C" gives "CTRL+k".
    const QKeyCombination combination = keys[0];
    QStringList parts;
    const auto modifiers = combination.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    // The key goes last and without its modifiers, in Qt's portable name so that the text does not
    // depend on the user's language. Ctrl+Shift+F5 becomes "CTRL+SHIFT+f5".
    parts << QKeySequence(combination.key()).toString(QKeySequence::PortableText).toLower();
    return parts.join(QLatin1Char('+'));
}

bool PortalGlobalShortcut::bind(const QKeySequence &keys)
{
    // Stored before anything is sent: when a session is still being created, its answer binds
    // whatever keys are here by then, so the last call wins.
    m_keys = keys;
    if (m_session.path().isEmpty())
        createSession();
    else
        bindShortcuts();
    // The portal answers later (it may ask the user); failures are logged then.
    return true;
}

void PortalGlobalShortcut::request(const QString &method, const QList<QVariant> &arguments, const QString &token,
                                   std::function<void(uint, const QVariantMap &)> then)
{
    // Subscribe to the request's answer before calling, at the path the portal will use.
    QString sender = m_bus.baseService().mid(1);
    // The portal builds the path from the caller's unique bus name, without the colon and with
    // dots as underscores: ":1.42" and token "brevanto3" give ".../request/1_42/brevanto3".
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    if (!m_pendingPath.isEmpty())
        m_bus.disconnect(portalService, m_pendingPath, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
    // One request is awaited at a time: the path and continuation of an earlier one are replaced
    // here, after its subscription is dropped.
    m_pendingPath = path;
    m_pending = std::move(then);
    m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
    auto message = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [method](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (call->isError())
            qCWarning(lcShortcut) << "the portal refused" << method << call->error().message();
    });
}

void PortalGlobalShortcut::onResponse(uint response, const QVariantMap &results)
{
    // Taken out of the field before it runs, because the continuation may itself call request()
    // and set a new m_pending, as the one from createSession() does. Clearing the field afterwards
    // would lose that one.
    auto then = std::move(m_pending);
    m_pending = nullptr;
    if (then)
        then(response, results);
}

void PortalGlobalShortcut::createSession()
{
    // A second bind() before the answer needs no second session; its keys are already in m_keys.
    if (m_creating)
        return;
    m_creating = true;
    const QString token = QStringLiteral("brevanto%1").arg(++m_tokens);
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), QStringLiteral("brevanto_session")}};
    request(QStringLiteral("CreateSession"), {options}, token, [this](uint response, const QVariantMap &results) {
        m_creating = false;
        if (response != 0) {
            qCWarning(lcShortcut) << "the portal gave no shortcut session (answer" << response << ")";
            return;
        }
        // The handle arrives as a plain string and is kept as an object path, the type
        // BindShortcuts takes. From now on bind() skips the creation.
        m_session = QDBusObjectPath(results.value(QStringLiteral("session_handle")).toString());
        bindShortcuts();
    });
}

void PortalGlobalShortcut::bindShortcuts()
{
    QList<ShortcutEntry> entries;
    // Without keys the list stays empty and the call still goes out, asking for a session with no
    // shortcuts.
    if (!m_keys.isEmpty()) {
        QVariantMap properties{{QStringLiteral("description"), m_description},
                               {QStringLiteral("preferred_trigger"), triggerText(m_keys)}};
        entries.append({m_name, properties});
    }
    const QString token = QStringLiteral("brevanto%1").arg(++m_tokens);
    const QVariantMap options{{QStringLiteral("handle_token"), token}};
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(m_session), QVariant::fromValue(entries), QString(), options}, token,
            [](uint response, const QVariantMap &) {
                if (response != 0)
                    qCWarning(lcShortcut) << "the portal did not bind the shortcut (answer" << response << ")";
            });
}

void PortalGlobalShortcut::onDeactivated(const QDBusMessage &signal)
{
    // (o session_handle, s shortcut_id, t timestamp, a{sv} options)
    const QVariantList arguments = signal.arguments();
    if (arguments.size() < 2)
        return;
    const QDBusObjectPath session = arguments.at(0).value<QDBusObjectPath>();
    // The signal covers other sessions and shortcut ids too, so both must match before released()
    // is emitted.
    if (session == m_session && arguments.at(1).toString() == m_name)
        Q_EMIT released();
}
