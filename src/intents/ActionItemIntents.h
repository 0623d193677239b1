#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

#include "intents/ActionItemEntity.h"

class APIClient;
class BrowserLauncher;

// What a caller may change on an action item. A blank title changes nothing;
// a due day needs all three parts; there is no way to clear a due day here.
struct ActionItemUpdate
{
    std::optional<QString> title;
    std::optional<qint64> dueYear;
    std::optional<qint64> dueMonth;
    std::optional<qint64> dueDay;
    std::optional<bool> isCompleted;

    // The PATCH body: only what is set and usable.
    ActionItemChanges changes() const;
};

// Changing an item on the service and opening its meeting in the web app.
// Both confirm the account first and refuse identifiers of any other account.
class ActionItemIntents
{
public:
    ActionItemIntents(APIClient &api, QUrl webBase, BrowserLauncher &browser);

    // Sends the changes and answers the changed item. Another account's or a
    // malformed identifier fails with accountChanged before anything is sent;
    // with nothing to change the item is read back unchanged.
    QCoro::Task<ActionItemEntity> update(QString identifier, ActionItemUpdate update);

    // Opens the item's meeting page, read afresh from the service. Gone, of
    // another account, or without a web page: unavailable; a browser that
    // cannot be started: openFailed.
    QCoro::Task<> open(QString identifier);

private:
    APIClient &m_api;
    QUrl m_webBase;
    BrowserLauncher &m_browser;
};
