/*
 * Carries out two automation actions on a single action item: changing it on the service and
 * showing its meeting page in the browser. update() checks the identifier's form, then its owner,
 * then whether there is anything to send, and puts a session check on each side of the write.
 * open() leaves the identifier to ActionItemQuery, where a foreign or malformed one finds nothing
 * and so ends as unavailable.
 */
#include "intents/ActionItemIntents.h"

#include "intents/AccountScope.h"
#include "intents/ActionItemQuery.h"
#include "intents/AutomationFailure.h"
#include "intents/WebAppLink.h"
#include "platform/BrowserLauncher.h"
#include "service/APIClient.h"
#include "service/L10n.h"

namespace {

// (Built outside the coroutines: g++ 12 mishandles a braced list in one.)
QStringList justOne(const QString &identifier)
{
    return QStringList{identifier};
}

}

ActionItemChanges ActionItemUpdate::changes() const
{
    ActionItemChanges changes;
    if (title) {
        // The trimmed text is what gets sent: "  Call back " becomes "Call back". A blank title
        // leaves the description unset.
        const QString trimmed = title->trimmed();
        if (!trimmed.isEmpty())
            changes.description = trimmed;
    }
    // With one part missing the day is left out without an error. The numbers are not
    // range-checked.
    if (dueYear && dueMonth && dueDay)
        changes.dueDate = std::optional<QString>(DueDay{*dueYear, *dueMonth, *dueDay}.text());
    changes.completed = isCompleted;
    return changes;
}

ActionItemIntents::ActionItemIntents(APIClient &api, QUrl webBase, BrowserLauncher &browser)
    : m_api(api), m_webBase(std::move(webBase)), m_browser(browser)
{}

QCoro::Task<ActionItemEntity> ActionItemIntents::update(QString identifier, ActionItemUpdate update)
{
    // An id that was never handed out is the caller's mistake, not a sign
    // that someone else signed in.
    if (!isScopedIdentifier(identifier))
        throw AutomationFailure(AutomationFailure::Kind::invalidInput, localized(u"This is not an action item's id."));
    const AccountScope account = co_await AccountScope::confirm(m_api);
    const std::optional<QString> itemId = ownActionItemId(identifier, account.userId());
    // The form was checked above, so a missing id here can only mean a different user id, hence
    // accountChanged and not invalidInput.
    if (!itemId)
        throw AutomationFailure(AutomationFailure::Kind::accountChanged);

    const ActionItemChanges changes = update.changes();
    // Nothing to send, so the item is read back through the query, which confirms the account once
    // more by itself.
    if (!changes.hasChanges()) {
        ActionItemQuery query(m_api, m_webBase);
        const QList<ActionItemEntity> found = co_await query.entities(justOne(identifier));
        if (found.isEmpty())
            throw AutomationFailure(AutomationFailure::Kind::unavailable);
        co_return found.first();
    }

    account.ensureUnchanged();
    const ActionItem changed = co_await m_api.updateActionItem(*itemId, changes);
    // If the session changed during the request, this throws even though the service may have
    // stored the change. It keeps the answer from being labelled with the earlier account's id.
    account.ensureUnchanged();
    co_return ActionItemEntity(changed, account.userId(), m_webBase);
}

QCoro::Task<> ActionItemIntents::open(QString identifier)
{
    ActionItemQuery query(m_api, m_webBase);
    const QList<ActionItemEntity> found = co_await query.entities(justOne(identifier));
    if (found.isEmpty())
        throw AutomationFailure(AutomationFailure::Kind::unavailable);
    // Only the web app's own page is opened, never the fallback link.
    const QUrl link = found.first().url;
    if (link.scheme() != QLatin1String("https") && link.scheme() != QLatin1String("http"))
        throw AutomationFailure(AutomationFailure::Kind::unavailable);
    if (!m_browser.open(link))
        throw AutomationFailure(AutomationFailure::Kind::openFailed);
}
