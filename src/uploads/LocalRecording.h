#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

// One recording kept on disk until the service has it. Its folder, named by the
// id, holds "manifest.json" (this record as JSON) and the chunk files. Dates are
// stored as seconds since 2001-01-01 00:00:00 UTC, the format manifests have
// always used; optional fields that are absent are left out of the JSON.
struct LocalRecording
{
    QUuid id;
    QString userId;
    QString title;
    QString titleSource; // "default" (generated) or "user" (from a calendar event)
    QString language;
    std::optional<QString> calendarEventId;
    std::optional<QString> channels; // "room_remote" for separate tracks
    QDateTime createdAt;
    std::optional<QString> meetingId;
    bool finished = false;
    std::optional<qint64> durationMs;
    QSet<QString> uploaded; // chunk keys the service has confirmed ("take:seq")
    std::optional<QString> failure;
    std::optional<bool> meetingDeleted;
    std::optional<bool> discarded;
    // Discarding leaves the service's meeting alone: it holds what arrived
    // (the service closed it early), or there is nothing left to send.
    std::optional<bool> keepServiceMeeting;

    bool isDiscarded() const { return discarded.value_or(false); }
    bool keepsServiceMeeting() const { return keepServiceMeeting.value_or(false); }
    bool isMeetingDeleted() const { return meetingDeleted.value_or(false); }

    QJsonObject toJson() const;
    // Nothing when a required member is missing or any member has the wrong type.
    static std::optional<LocalRecording> fromJson(const QJsonObject &json);

    // Writes the manifest into the folder of the id below root, atomically.
    // Never creates the folder: a recording whose folder is gone stays gone.
    bool save(const QString &root) const;

    static QString manifestName();
    // "2:14" for take 2, sequence number 14.
    static QString chunkKey(int take, int seq);
    // The canonical text of an id: 36 characters, upper-case, no braces.
    static QString idText(const QUuid &id);
    // An id only when text is exactly its canonical upper-case form.
    static std::optional<QUuid> parseCanonicalId(QStringView text);

    // Dates as the manifest stores them.
    static double secondsSinceReferenceDate(const QDateTime &time);
    static QDateTime fromSecondsSinceReferenceDate(double seconds);

    friend bool operator==(const LocalRecording &, const LocalRecording &) = default;
};
