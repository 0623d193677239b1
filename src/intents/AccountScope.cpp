/*
 * Ties an automation call to one account and handles the identifiers that carry it. confirm() pins
 * the service's answer to the session generation read before the request; later checks compare
 * that number with the client's current one and need no request. The free functions join and split
 * identifiers, and a split either fits completely or gives nothing.
 */
#include "intents/AccountScope.h"

#include <QRegularExpression>

#include "intents/AutomationFailure.h"
#include "service/APIClient.h"

AccountScope::AccountScope(APIClient *api, User user, QUuid generation)
    : m_api(api), m_user(std::move(user)), m_generation(generation)
{}

QCoro::Task<AccountScope> AccountScope::confirm(APIClient &api)
{
    const QUuid before = api.sessionGeneration();
    Endpoint me;
    me.path = QStringLiteral("/v1/auth/me");
    User user = co_await api.request<User>(std::move(me));
    // The client's own guard covers the request; this covers the moments
    // before it started and after its answer arrived.
    if (api.sessionGeneration() != before)
        throw AutomationFailure(AutomationFailure::Kind::accountChanged);
    co_return AccountScope(&api, std::move(user), before);
}

bool AccountScope::unchanged() const
{
    return m_api->sessionGeneration() == m_generation;
}

void AccountScope::ensureUnchanged() const
{
    if (!unchanged())
        throw AutomationFailure(AutomationFailure::Kind::accountChanged);
}

QString scopedIdentifier(const QString &userId, const QString &piece)
{
    return userId + u'/' + piece;
}

bool isUuidText(const QString &text)
{
    // Anchored at both ends, so a UUID in braces fails; static, so the pattern is built once.
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
    return uuid.match(text).hasMatch();
}

std::optional<QString> ownScopedId(const QString &identifier, const QString &userId)
{
    // Empty parts are kept so that extra slashes count: "u1//<uuid>" gives three pieces and is
    // refused, while skipping them would leave two and let it pass.
    const QStringList pieces = identifier.split(u'/', Qt::KeepEmptyParts);
    if (pieces.size() != 2 || pieces[0] != userId || !isUuidText(pieces[1]))
        return std::nullopt;
    return pieces[1];
}

bool isScopedIdentifier(const QString &identifier)
{
    const QStringList pieces = identifier.split(u'/', Qt::KeepEmptyParts);
    return pieces.size() == 2 && !pieces[0].isEmpty() && isUuidText(pieces[1]);
}
