/*
 * Decodes action items with their assignees and meeting, and builds the JSON for changing them.
 * Reading and writing use different types: an ActionItemAssignee carries everything the service
 * tells, while an ActionItemAssigneeInput sends a single identifying key. ActionItemChanges
 * collects edits and writes only the fields that were set, embedding the assignee inputs as an
 * array.
 */
#include "service/ActionItemRecords.h"

ActionItemAssignee::Contact ActionItemAssignee::Contact::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "ActionItemAssignee.Contact", dates);
    return {r.string("id"), r.string("name"), r.boolean("isSelf")};
}

ActionItemAssignee ActionItemAssignee::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "ActionItemAssignee", dates);
    ActionItemAssignee a;
    a.id = r.string("id");
    a.kind = r.required<Kind>("kind");
    // These four depend on the kind but are read independently; nothing here checks that the one
    // matching the kind is present.
    a.speakerId = r.optionalString("speakerId");
    a.speakerNumber = r.optionalInteger("speakerNumber");
    a.contact = r.optional<Contact>("contact");
    a.name = r.optionalString("name");
    return a;
}

ActionItem::Meeting ActionItem::Meeting::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "ActionItem.Meeting", dates);
    return {r.string("id"), r.string("title"), r.date("date")};
}

ActionItem ActionItem::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "ActionItem", dates);
    ActionItem item;
    item.id = r.string("id");
    item.meetingId = r.string("meetingId");
    item.description = r.string("description");
    // Kept as text because it is a calendar day, not an instant; turning it into a date and time
    // could shift it between time zones.
    item.dueDate = r.optionalString("dueDate");
    item.completedAt = r.optionalDate("completedAt");
    item.source = r.string("source");
    item.edited = r.boolean("edited");
    item.startMs = r.optionalInteger("startMs");
    item.assignees = r.list<ActionItemAssignee>("assignees");
    item.createdAt = r.date("createdAt");
    item.meeting = r.optional<Meeting>("meeting");
    return item;
}

QJsonObject ActionItemAssigneeInput::toJson() const
{
    switch (kind) {
    case Kind::Contact:
        return {{QStringLiteral("contactId"), value}};
    case Kind::Speaker:
        return {{QStringLiteral("speakerId"), value}};
    case Kind::Name:
        break;
    }
    return {{QStringLiteral("name"), value}};
}

QJsonObject ActionItemChanges::toJson() const
{
    QJsonObject o;
    putOptional(o, "description", description);
    // Three outcomes: outer unset writes no key, inner unset writes null, and a day such as
    // "2025-03-05" writes that string.
    if (dueDate)
        o.insert(QStringLiteral("dueDate"),
                 dueDate->has_value() ? QJsonValue(**dueDate) : QJsonValue(QJsonValue::Null));
    putOptional(o, "completed", completed);
    // Tests the optional, not the list, so a set but empty list is still sent.
    if (assignees)
        o.insert(QStringLiteral("assignees"), toJsonArray(*assignees));
    return o;
}

QString dayString(const QDateTime &date)
{
    // Converting to local time comes before taking the day: 23:30 UTC on 4 March is already 5
    // March at UTC+1.
    const QDate day = date.toLocalTime().date();
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}
