/*
 * Answers automation queries by wrapping what MeetingNotesSearch and AccountScope return as
 * entities. Notes are read by a search object made for the one call, while folders and accounts
 * only confirm the account and compare identifiers. Opening a meeting resolves its identifier by
 * the same route before the browser is asked. Failures are not caught here, so they reach the
 * caller as exceptions.
 */
#include "intents/MeetingNoteQuery.h"

#include "service/CountText.h"
#include "service/L10n.h"

#include "intents/AccountScope.h"
#include "intents/MeetingNotesSearch.h"
#include "intents/WebAppLink.h"
#include "platform/BrowserLauncher.h"

namespace {

QList<MeetingNoteEntity> entitiesOf(const QList<MeetingNote> &notes)
{
    QList<MeetingNoteEntity> entities;
    for (const MeetingNote &note : notes)
        entities.append(MeetingNoteEntity(note));
    return entities;
}

// (Built outside the coroutines: g++ 12 mishandles a braced list in one.)
QStringList justOne(const QString &identifier)
{
    return QStringList{identifier};
}

template<typename T> QList<T> listOf(const T &value)
{
    return QList<T>{value};
}

}

MeetingNoteQuery::MeetingNoteQuery(APIClient &api, QUrl webBase, BrowserLauncher &browser)
    : m_api(api), m_webBase(std::move(webBase)), m_browser(browser)
{}

QCoro::Task<QList<MeetingNoteEntity>> MeetingNoteQuery::entities(QStringList identifiers)
{
    MeetingNotesSearch search(m_api);
    const QList<MeetingNote> notes = co_await search.notes(std::move(identifiers));
    co_return entitiesOf(notes);
}

QCoro::Task<QList<MeetingNoteEntity>> MeetingNoteQuery::entitiesMatching(QString text)
{
    MeetingNotesSearch search(m_api);
    const QList<MeetingNote> notes = co_await search.search(std::move(text));
    co_return entitiesOf(notes);
}

QCoro::Task<QList<MeetingNoteEntity>> MeetingNoteQuery::suggestedEntities()
{
    // An empty text makes the search read the list of meetings instead of searching.
    co_return co_await entitiesMatching(QString());
}

QCoro::Task<QList<MeetingNotesFolderEntity>> MeetingNoteQuery::folders(QStringList identifiers)
{
    const AccountScope account = co_await AccountScope::confirm(m_api);
    // The folder's identifier contains the user's id, so it can only be built after the account is
    // confirmed, and another account's folder identifier does not match.
    MeetingNotesFolderEntity folder(account.userId());
    if (!identifiers.contains(folder.id))
        co_return {};
    co_return listOf(folder);
}

QCoro::Task<QList<MeetingNotesAccountEntity>> MeetingNoteQuery::accounts(QStringList identifiers)
{
    const AccountScope account = co_await AccountScope::confirm(m_api);
    if (!identifiers.contains(account.userId()))
        co_return {};
    co_return listOf(MeetingNotesAccountEntity{account.userId()});
}

QCoro::Task<> MeetingNoteQuery::open(QString identifier)
{
    MeetingNotesSearch search(m_api);
    const QList<MeetingNote> notes = co_await search.notes(justOne(identifier));
    // One identifier yields at most one note; a malformed one, another account's or a deleted
    // meeting leaves the list empty.
    if (notes.isEmpty())
        throw AutomationFailure(AutomationFailure::Kind::unavailable);
    // The page takes the bare meeting id, not the identifier with the account in front.
    const std::optional<QUrl> page = WebAppLink::meetingPage(m_webBase, notes.first().meetingId);
    if (!page)
        throw AutomationFailure(AutomationFailure::Kind::unavailable);
    if (!m_browser.open(*page))
        throw AutomationFailure(AutomationFailure::Kind::openFailed);
}

QString MeetingNoteQuery::foundText(qsizetype count)
{
    // Zero has its own sentence because the plural pattern below only distinguishes one from
    // other; a count of 1 gives "Found 1 matching meeting."
    if (count == 0)
        return localized(u"No meeting notes found.");
    return countText(u"{0, plural, one {Found # matching meeting.} other {Found # matching meetings.}}", count);
}
