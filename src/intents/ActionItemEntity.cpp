/*
 * Turns the service's action-item records into the entities automation callers receive, and those
 * into string-keyed maps. The constructor does the converting: it scopes the id to the account,
 * words the note and parses the due day. toVariantMap() afterwards only copies and formats what is
 * stored.
 */
#include "intents/ActionItemEntity.h"

#include "intents/AccountScope.h"
#include "intents/WebAppLink.h"
#include "service/L10n.h"

namespace {

QString isoTime(const QDateTime &time)
{
    // Converted to UTC first, so the text ends in "Z" and does not depend on the machine's time
    // zone.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

}

QString DueDay::text() const
{
    // The widths are minimums: 2025, 3, 7 gives "2025-03-07", and a longer number is not cut.
    return QString::asprintf("%04lld-%02lld-%02lld", year, month, day);
}

std::optional<DueDay> DueDay::parse(const QString &text)
{
    QList<qint64> numbers;
    for (const QString &piece : text.split(u'-', Qt::SkipEmptyParts)) {
        bool ok = false;
        // Whole decimal numbers only; a sign in front is allowed.
        const bool digitsOnly = !piece.isEmpty()
                                && std::all_of(piece.begin() + ((piece[0] == u'+' || piece[0] == u'-') ? 1 : 0),
                                               piece.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
        // digitsOnly turns away what toLongLong() would accept, such as surrounding spaces. A lone
        // "+" passes digitsOnly but fails here.
        const qint64 number = piece.toLongLong(&ok, 10);
        if (ok && digitsOnly)
            numbers.append(number);
    }
    // Pieces that are not numbers were left out above, so "2025-xx-07" arrives with two and gives
    // none.
    if (numbers.size() != 3)
        return std::nullopt;
    return DueDay{numbers[0], numbers[1], numbers[2]};
}

ActionItemsListEntity ActionItemsListEntity::mine(const QString &userId)
{
    return {scopedIdentifier(userId, QStringLiteral("mine")), localized(u"My action items")};
}

QVariantMap ActionItemsListEntity::toVariantMap() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("type"), type}};
}

// An item without a meeting gets the general note. A due date that cannot be parsed ends up as
// none, the same as an item that has no due date.
ActionItemEntity::ActionItemEntity(const ActionItem &item, const QString &userId, const QUrl &webBase)
    : id(scopedIdentifier(userId, item.id)), title(item.description),
      note(item.meeting ? localized(u"From %1 in Brevanto").arg(item.meeting->title) : localized(u"From Brevanto")),
      url(WebAppLink::meetingLink(webBase, item.meetingId)),
      dueDate(item.dueDate ? DueDay::parse(*item.dueDate) : std::nullopt), isCompleted(item.isCompleted()),
      creationDate(item.createdAt), completionDate(item.completedAt), list(ActionItemsListEntity::mine(userId))
{}

QVariantMap ActionItemEntity::toVariantMap() const
{
    QVariantMap map{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("note"), note},
        {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
        {QStringLiteral("isCompleted"), isCompleted},
        {QStringLiteral("creationDate"), isoTime(creationDate)},
        {QStringLiteral("list"), list.id},
    };
    // An unset date is a missing key, not an empty value, so callers must test for the key.
    if (dueDate)
        map.insert(QStringLiteral("dueDate"), dueDate->text());
    if (completionDate)
        map.insert(QStringLiteral("completionDate"), isoTime(*completionDate));
    return map;
}
