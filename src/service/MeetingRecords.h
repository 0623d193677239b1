#pragma once

#include "service/ActionItemRecords.h"
#include "service/CalendarRecords.h"
#include "service/Paginated.h"
#include "service/ServiceJson.h"

#include <QHashFunctions>

// The service's meetings: rows of the meeting list, the full meeting with its
// transcript and suggestions, and single reports. Decoded only.

// Where a meeting is in its processing. A state this build does not know is
// Unknown, never a decoding failure.
enum class MeetingStatus { Recording, Processing, Transcribing, Transcribed, Analyzing, Ready, Failed, Unknown };

template<> struct EnumNames<MeetingStatus>
{
    static constexpr std::array names{"recording", "processing", "transcribing", "transcribed",
                                      "analyzing", "ready",      "failed",       "unknown"};
};

// Where a report is in its making; unknown states are Unknown, as above.
enum class ReportStatus { Queued, Generating, Ready, Failed, Unknown };

template<> struct EnumNames<ReportStatus>
{
    static constexpr std::array names{"queued", "generating", "ready", "failed", "unknown"};
};

struct Tag
{
    QString id;
    QString name;
    qint64 color = 0;

    static Tag fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    friend bool operator==(const Tag &, const Tag &) = default;
};

inline size_t qHash(const Tag &tag, size_t seed = 0)
{
    return qHashMulti(seed, tag.id, tag.name, tag.color);
}

// The series a meeting belongs to.
struct SeriesRef
{
    QString id;
    QString name;

    static SeriesRef fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    friend bool operator==(const SeriesRef &, const SeriesRef &) = default;
};

inline size_t qHash(const SeriesRef &series, size_t seed = 0)
{
    return qHashMulti(seed, series.id, series.name);
}

// One row of the meeting list.
struct MeetingSummary
{
    struct Speaker
    {
        QString id;
        std::optional<QString> name;

        static Speaker fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
        friend bool operator==(const Speaker &, const Speaker &) = default;
    };

    QString id;
    QString title;
    MeetingStatus status = MeetingStatus::Unknown;
    QString source;
    // "auto" or a code of meetingLanguageOptions().
    QString language;
    std::optional<qint64> durationMs;
    QDateTime createdAt;
    std::optional<QDateTime> recordedAt;
    // "owner" for the user's own meetings.
    QString role;
    QString ownerName;
    QList<Tag> tags;
    std::optional<qint64> calendarColor;
    std::optional<QList<Speaker>> speakers;
    std::optional<SeriesRef> series;
    std::optional<bool> sample;

    static MeetingSummary fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);

    // Rows are equal when what a list shows of them agrees; source, language,
    // times, owner and speakers take no part.
    friend bool operator==(const MeetingSummary &a, const MeetingSummary &b)
    {
        return a.id == b.id && a.status == b.status && a.title == b.title && a.durationMs == b.durationMs
               && a.tags == b.tags && a.role == b.role && a.calendarColor == b.calendarColor && a.series == b.series
               && a.sample == b.sample;
    }
};

inline size_t qHash(const MeetingSummary &row, size_t seed = 0)
{
    return qHash(row.id, seed);
}

// A meeting the service lists as being recorded, with only what telling a
// recording on another device needs.
struct RecordingMeeting
{
    QString id;
    QString role; // "owner" for the user's own
    QDateTime createdAt;

    // The rows of a meeting list answer ({"items": [...]}), each read on its
    // own and only for these three fields: a row this build cannot decode as a
    // MeetingSummary must not hide a running recording behind it. Rows without
    // an id or a valid creation time are left out; an answer without a list
    // gives none.
    static QList<RecordingMeeting> listFromJson(const QByteArray &body);
};

// A speaker found in a meeting's audio.
struct MeetingSpeaker
{
    // The contact the speaker is linked to.
    struct Contact
    {
        QString id;
        QString name;
        std::optional<QString> company;
        std::optional<QString> linkedUserId;
        std::optional<QString> shareMode;
        bool isSelf = false;

        static Contact fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    };

    QString id;
    QString label;
    qint64 color = 0;
    std::optional<Contact> contact;
    qint64 talkTimeMs = 0;
    std::optional<QString> sampleSegmentId;

    static MeetingSpeaker fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// One piece of the transcript.
struct Segment
{
    QString id;
    qint64 position = 0;
    std::optional<QString> speakerId;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;

    static Segment fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// A report as listed with its meeting.
struct ReportSummary
{
    QString id;
    std::optional<QString> templateId;
    QString title;
    ReportStatus status = ReportStatus::Unknown;
    bool waitingForSpeakers = false;
    bool edited = false;
    QDateTime updatedAt;

    static ReportSummary fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// One report in full.
struct Report
{
    QString id;
    std::optional<QString> templateId;
    QString title;
    ReportStatus status = ReportStatus::Unknown;
    QString content;
    std::optional<QString> instructions;
    std::optional<QString> language;
    std::optional<QString> error;
    QDateTime updatedAt;

    static Report fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// A tag proposed for a meeting: an existing one, or a new name.
struct TagSuggestion
{
    QString id;
    std::optional<Tag> tag;
    std::optional<QString> newName;
    std::optional<QString> newDescription;
    std::optional<QString> reason;

    static TagSuggestion fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// Who the service thinks a speaker is: an existing contact or a new one.
struct SpeakerSuggestion
{
    // No fallback: an unknown confidence fails the whole meeting.
    enum class Confidence { High, Medium, Low };

    struct Contact
    {
        QString id;
        QString name;
        std::optional<QString> company;
        bool isSelf = false;

        static Contact fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    };

    QString id;
    QString speakerId;
    std::optional<Contact> contact;
    std::optional<QString> newName;
    std::optional<QString> company;
    Confidence confidence = Confidence::Low;
    std::optional<QString> reason;
    std::optional<qint64> evidenceMs;

    static SpeakerSuggestion fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

template<> struct EnumNames<SpeakerSuggestion::Confidence>
{
    static constexpr std::array names{"high", "medium", "low"};
};

// A background task of the service on a meeting; the values are the service's own.
struct MeetingTask
{
    QString id;
    QString kind;
    QString status;

    static MeetingTask fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// One meeting in full.
struct MeetingDetail
{
    QString id;
    QString title;
    // The app creates meetings with "default" or "user".
    std::optional<QString> titleSource;
    MeetingStatus status = MeetingStatus::Unknown;
    QString language;
    std::optional<QString> detectedLanguage;
    std::optional<qint64> durationMs;
    QDateTime createdAt;
    std::optional<QDateTime> recordedAt;
    QString role;
    QString ownerName;
    std::optional<QString> error;
    bool hasAudio = false;
    std::optional<bool> hasStoredAudio;
    std::optional<QDateTime> audioDeletedAt;
    std::optional<QDateTime> audioDeletesAt;
    QList<Tag> tags;
    QList<TagSuggestion> tagSuggestions;
    std::optional<SeriesRef> series;
    std::optional<bool> sample;
    QList<MeetingSpeaker> meetingSpeakers;
    QList<SpeakerSuggestion> speakerSuggestions;
    std::optional<QList<QString>> speakersToIdentify;
    QList<Segment> segments;
    QList<ReportSummary> reports;
    std::optional<CalendarEvent> calendarEvent;
    std::optional<CalendarEvent> suggestedCalendarEvent;
    std::optional<QList<ActionItem>> actionItems;
    std::optional<QDateTime> actionItemsScannedAt;
    std::optional<QList<MeetingTask>> tasks;

    static MeetingDetail fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};
