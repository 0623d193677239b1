/*
 * Answers questions about the signed-in user's action items. Each question about items ends in
 * fetch(), which confirms the account, reduces the given identifiers to that account's bare item
 * ids, loads the items and builds entities from them. The state filter goes along with the
 * request, while narrowing by id or title happens here on the loaded items. list() needs no items
 * and stops after the account check.
 */
#include "intents/ActionItemQuery.h"

#include <QSet>

#include "intents/AccountScope.h"
#include "service/APIClient.h"

namespace {

// Decomposed, marks dropped, case-folded: "Café" and "CAFE" read the same.
QString folded(const QString &text)
{
    // KD splits "é" into "e" and a combining accent, which the loop drops. It also takes apart
    // compatibility forms such as the "fi" ligature.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    }
    // Simple folding keeps "ß"; German readers take it for "ss".
    return out.toCaseFolded().replace(QChar(0x00DF), QStringLiteral("ss"));
}

}

ActionItemQuery::ActionItemQuery(APIClient &api, QUrl webBase) : m_api(api), m_webBase(std::move(webBase)) {}

bool ActionItemQuery::titleContains(const QString &title, const QString &text)
{
    // Both sides are folded alike, so "STRASSE" finds "Hauptstraße".
    return folded(title).contains(folded(text));
}

QCoro::Task<QList<ActionItemEntity>> ActionItemQuery::fetch(QString status, std::optional<QSet<QString>> onlyIds)
{
    const AccountScope account = co_await AccountScope::confirm(m_api);
    QSet<QString> wanted;
    // No set means no filter. A set without a usable identifier is different: it gives an empty
    // list before any items are requested.
    if (onlyIds) {
        for (const QString &identifier : *onlyIds) {
            if (auto id = ownActionItemId(identifier, account.userId()))
                wanted.insert(*id);
        }
        if (wanted.isEmpty())
            co_return {};
    }
    account.ensureUnchanged();
    const QList<ActionItem> items = co_await m_api.actionItems(true, std::nullopt, status, maxPages);
    // The items must come from the session that was confirmed, because they are labelled with its
    // user id below.
    account.ensureUnchanged();

    QList<ActionItemEntity> entities;
    for (const ActionItem &item : items) {
        // Walking the loaded items, not the wanted ids, keeps the service's order; an id that was
        // not among the loaded pages is left out without an error.
        if (!onlyIds || wanted.contains(item.id))
            entities.append(ActionItemEntity(item, account.userId(), m_webBase));
    }
    co_return entities;
}

QCoro::Task<QList<ActionItemEntity>> ActionItemQuery::entities(QStringList identifiers)
{
    // The set merges repeated identifiers, so the answer does not follow the caller's order or
    // count.
    const QSet<QString> asked(identifiers.begin(), identifiers.end());
    co_return co_await fetch(QStringLiteral("all"), asked);
}

QCoro::Task<QList<ActionItemEntity>> ActionItemQuery::suggestedEntities()
{
    co_return co_await fetch(QStringLiteral("open"), std::nullopt);
}

QCoro::Task<QList<ActionItemEntity>> ActionItemQuery::listed(QString status)
{
    co_return co_await fetch(std::move(status), std::nullopt);
}

QCoro::Task<QList<ActionItemEntity>> ActionItemQuery::entitiesMatching(QString text)
{
    const QString trimmed = text.trimmed();
    QList<ActionItemEntity> open = co_await suggestedEntities();
    if (trimmed.isEmpty())
        co_return open;
    QList<ActionItemEntity> matching;
    // Not const, so that a match can be moved out of the list; its title is read before the move.
    for (ActionItemEntity &entity : open) {
        if (titleContains(entity.title, trimmed))
            matching.append(std::move(entity));
    }
    co_return matching;
}

QCoro::Task<ActionItemsListEntity> ActionItemQuery::list()
{
    const AccountScope account = co_await AccountScope::confirm(m_api);
    co_return ActionItemsListEntity::mine(account.userId());
}
