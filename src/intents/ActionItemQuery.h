#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QUrl>

#include "intents/ActionItemEntity.h"

class APIClient;

// The signed-in user's action items, read afresh from the service for every
// question; nothing is kept between calls. Every question confirms the account
// first and drops identifiers of any other account.
class ActionItemQuery
{
public:
    // At most 20 pages of 500 items.
    static constexpr int maxPages = 20;

    ActionItemQuery(APIClient &api, QUrl webBase);

    // The user's items among the identifiers (open or done), in the service's
    // order. Identifiers of other accounts and malformed ones give nothing; when
    // none is left nothing is fetched.
    QCoro::Task<QList<ActionItemEntity>> entities(QStringList identifiers);
    // The user's open items.
    QCoro::Task<QList<ActionItemEntity>> suggestedEntities();
    // The open items whose title holds the text (ignoring case and accents);
    // all of them for a blank text.
    QCoro::Task<QList<ActionItemEntity>> entitiesMatching(QString text);
    // The user's items by state: "open", "done" or "all".
    QCoro::Task<QList<ActionItemEntity>> listed(QString status);

    // The user's one list, after the account check.
    QCoro::Task<ActionItemsListEntity> list();

    // Case- and accent-blind containment.
    static bool titleContains(const QString &title, const QString &text);

private:
    QCoro::Task<QList<ActionItemEntity>> fetch(QString status, std::optional<QSet<QString>> onlyIds);

    APIClient &m_api;
    QUrl m_webBase;
};
