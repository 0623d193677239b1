#pragma once

#include "service/Paginated.h"
#include "service/ServiceJson.h"

#include <QHashFunctions>

// The service's action items: what is read (ActionItem with its meeting and
// assignees) and what is sent back (ActionItemChanges).

struct ActionItemAssignee
{
    enum class Kind { Contact, Speaker, Name };

    struct Contact
    {
        QString id;
        QString name;
        bool isSelf = false;

        static Contact fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
        friend bool operator==(const Contact &, const Contact &) = default;
    };

    QString id;
    // A kind this build does not know fails the decoding.
    Kind kind = Kind::Name;
    std::optional<QString> speakerId;
    std::optional<qint64> speakerNumber;
    std::optional<Contact> contact;
    std::optional<QString> name;

    static ActionItemAssignee fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    friend bool operator==(const ActionItemAssignee &, const ActionItemAssignee &) = default;
};

template<> struct EnumNames<ActionItemAssignee::Kind>
{
    static constexpr std::array names{"contact", "speaker", "name"};
};

struct ActionItem
{
    // The meeting the item came from, when delivered with it.
    struct Meeting
    {
        QString id;
        QString title;
        QDateTime date;

        static Meeting fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
        friend bool operator==(const Meeting &, const Meeting &) = default;
    };

    QString id;
    QString meetingId;
    QString description;
    // A calendar day as dayString writes it ("2025-03-05").
    std::optional<QString> dueDate;
    std::optional<QDateTime> completedAt;
    QString source;
    bool edited = false;
    std::optional<qint64> startMs;
    QList<ActionItemAssignee> assignees;
    QDateTime createdAt;
    std::optional<Meeting> meeting;

    // Done exactly when a completion time is present, whatever it is.
    bool isCompleted() const { return completedAt.has_value(); }

    static ActionItem fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    friend bool operator==(const ActionItem &, const ActionItem &) = default;
};

// Equal items share an id, so the id alone is a sound hash.
inline size_t qHash(const ActionItem &item, size_t seed = 0)
{
    return qHash(item.id, seed);
}

// An assignee as this app sends it: a JSON object with one key naming the kind.
struct ActionItemAssigneeInput
{
    enum class Kind { Contact, Speaker, Name };

    Kind kind = Kind::Name;
    // A contact's id, a meeting speaker's id, or a bare name.
    QString value;

    static ActionItemAssigneeInput contact(const QString &contactId) { return {Kind::Contact, contactId}; }
    static ActionItemAssigneeInput speaker(const QString &speakerId) { return {Kind::Speaker, speakerId}; }
    static ActionItemAssigneeInput name(const QString &name) { return {Kind::Name, name}; }

    QJsonObject toJson() const;
    friend bool operator==(const ActionItemAssigneeInput &, const ActionItemAssigneeInput &) = default;
};

inline size_t qHash(const ActionItemAssigneeInput &input, size_t seed = 0)
{
    return qHashMulti(seed, int(input.kind), input.value);
}

// The body of an action item's PATCH: only what is to change. Unset fields are
// left out; a due day set to "no day" is written as null, which removes it.
struct ActionItemChanges
{
    std::optional<QString> description;
    // Outer: whether to change it; inner: the new day, or none to remove it.
    std::optional<std::optional<QString>> dueDate;
    std::optional<bool> completed;
    std::optional<QList<ActionItemAssigneeInput>> assignees;

    bool hasChanges() const { return description || dueDate || completed || assignees; }
    QJsonObject toJson() const;
};

// A calendar day of the date in the system's time zone, "%04d-%02d-%02d".
QString dayString(const QDateTime &date);
