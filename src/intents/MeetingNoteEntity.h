#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <optional>

struct MeetingNote;

// The signed-in account, as the holder of the notes folder.
struct MeetingNotesAccountEntity
{
    QString id; // the user's id
    QString name = QStringLiteral("Brevanto");

    QVariantMap toVariantMap() const;
};

// The one folder of an account's meeting notes.
struct MeetingNotesFolderEntity
{
    QString id;   // "<user id>/meetings"
    QString name; // "Meetings", in the interface language when made
    MeetingNotesAccountEntity account;

    explicit MeetingNotesFolderEntity(const QString &accountId);
    QVariantMap toVariantMap() const;
};

// One meeting as a note.
struct MeetingNoteEntity
{
    QString id; // "<user id>/<meeting id>"
    QString name;
    std::optional<QString> content; // none when empty
    QDateTime creationDate;
    MeetingNotesFolderEntity folder;

    explicit MeetingNoteEntity(const MeetingNote &note);

    // The date as a desktop shows it beside the title (short date, no time).
    QString subtitle() const;
    QVariantMap toVariantMap() const;
};
