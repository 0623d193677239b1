/*
 * Builds the account, folder and note entities and flattens them into variant maps. Folder and
 * note identifiers both carry the account's id, and a map names its parent by id instead of
 * nesting it.
 */
#include "intents/MeetingNoteEntity.h"

#include "intents/AccountScope.h"
#include "intents/MeetingNotesSearch.h"
#include "service/L10n.h"

QVariantMap MeetingNotesAccountEntity::toVariantMap() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

MeetingNotesFolderEntity::MeetingNotesFolderEntity(const QString &accountId)
    : id(scopedIdentifier(accountId, QStringLiteral("meetings"))), name(localized(u"Meetings")), account{accountId}
{}

QVariantMap MeetingNotesFolderEntity::toVariantMap() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("account"), account.id}};
}

// Empty content becomes none, which makes toVariantMap leave the key out.
MeetingNoteEntity::MeetingNoteEntity(const MeetingNote &note)
    : id(scopedIdentifier(note.accountId, note.meetingId)), name(note.title),
      content(note.content.isEmpty() ? std::nullopt : std::optional<QString>(note.content)), creationDate(note.date),
      folder(note.accountId)
{}

QString MeetingNoteEntity::subtitle() const
{
    if (!creationDate.isValid())
        return {};
    // The conversion to local time comes before the date is taken: 23:30 UTC shows as the next day
    // at UTC+2.
    return L10n::shared()->locale().toString(creationDate.toLocalTime().date(), QLocale::ShortFormat);
}

QVariantMap MeetingNoteEntity::toVariantMap() const
{
    // The date is written in UTC, so the text does not depend on the machine's time zone.
    QVariantMap map{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("creationDate"), creationDate.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("folder"), folder.id},
    };
    if (content)
        map.insert(QStringLiteral("content"), *content);
    return map;
}
