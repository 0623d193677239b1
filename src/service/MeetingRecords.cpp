/*
 * Turns the service's JSON for meetings, reports, transcripts and suggestions into plain value
 * records. Each fromJson wraps its value in a JsonReader together with the date form and reads the
 * fields by key; the reader method chosen for a field decides whether it must be there or may be
 * left out. Larger records ask the reader for smaller ones by type, so a MeetingDetail pulls in
 * tags, speakers, segments and report rows in one call. RecordingMeeting::listFromJson goes around
 * the reader and drops a bad row instead of failing the answer. The functions share no state and
 * need no order of calls.
 */
#include "service/MeetingRecords.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Statuses fall back to Unknown for any string; a value that is no string fails.
template<typename E> E statusOrUnknown(const JsonReader &r, const char *key)
{
    // A status this build has no name for, say "paused", finds no enum value, so value_or turns it
    // into E::Unknown. E therefore needs an Unknown member as well as its EnumNames.
    return enumFromName<E>(r.string(key)).value_or(E::Unknown);
}

} // namespace

Tag Tag::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "Tag", dates);
    // The braces fill the members in the order the header declares them. Swapping id and name
    // would still compile and mix them up silently, so a change to the struct has to be matched
    // here.
    return {r.string("id"), r.string("name"), r.integer("color")};
}

SeriesRef SeriesRef::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "SeriesRef", dates);
    return {r.string("id"), r.string("name")};
}

MeetingSummary::Speaker MeetingSummary::Speaker::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "MeetingSummary.Speaker", dates);
    return {r.string("id"), r.optionalString("name")};
}

MeetingSummary MeetingSummary::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "MeetingSummary", dates);
    MeetingSummary m;
    m.id = r.string("id");
    m.title = r.string("title");
    // The list row and the full meeting read their status through the same helper, so a new
    // processing state leaves both decodable.
    m.status = statusOrUnknown<MeetingStatus>(r, "status");
    m.source = r.string("source");
    m.language = r.string("language");
    m.durationMs = r.optionalInteger("durationMs");
    m.createdAt = r.date("createdAt");
    m.recordedAt = r.optionalDate("recordedAt");
    m.role = r.string("role");
    m.ownerName = r.string("ownerName");
    m.tags = r.list<Tag>("tags");
    m.calendarColor = r.optionalInteger("calendarColor");
    // Unlike tags, speakers keeps a missing list (no value) apart from an empty one.
    m.speakers = r.optionalList<Speaker>("speakers");
    m.series = r.optional<SeriesRef>("series");
    m.sample = r.optionalBoolean("sample");
    return m;
}

MeetingSpeaker::Contact MeetingSpeaker::Contact::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "MeetingSpeaker.Contact", dates);
    return {r.string("id"),
            r.string("name"),
            r.optionalString("company"),
            r.optionalString("linkedUserId"),
            r.optionalString("shareMode"),
            r.boolean("isSelf")};
}

MeetingSpeaker MeetingSpeaker::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "MeetingSpeaker", dates);
    // Read the two columns row by row: id, label, color, contact, talkTimeMs, sampleSegmentId.
    // Both color and talkTimeMs are qint64, so the compiler would not notice them trading places.
    return {r.string("id"),          r.string("label"),
            r.integer("color"),      r.optional<Contact>("contact"),
            r.integer("talkTimeMs"), r.optionalString("sampleSegmentId")};
}

Segment Segment::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "Segment", dates);
    // Position, startMs and endMs share one type and are taken as sent; only their place in the
    // braces tells them apart.
    return {r.string("id"),       r.integer("position"), r.optionalString("speakerId"),
            r.integer("startMs"), r.integer("endMs"),    r.string("text")};
}

ReportSummary ReportSummary::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "ReportSummary", dates);
    return {r.string("id"),
            r.optionalString("templateId"),
            r.string("title"),
            statusOrUnknown<ReportStatus>(r, "status"),
            r.boolean("waitingForSpeakers"),
            r.boolean("edited"),
            r.date("updatedAt")};
}

Report Report::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "Report", dates);
    Report report;
    report.id = r.string("id");
    report.templateId = r.optionalString("templateId");
    report.title = r.string("title");
    report.status = statusOrUnknown<ReportStatus>(r, "status");
    // Content is not optional: a report that is still queued has to carry a string too, even an
    // empty one.
    report.content = r.string("content");
    report.instructions = r.optionalString("instructions");
    report.language = r.optionalString("language");
    report.error = r.optionalString("error");
    report.updatedAt = r.date("updatedAt");
    return report;
}

TagSuggestion TagSuggestion::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "TagSuggestion", dates);
    // Tag and newName are read independently, and neither is demanded here, so code using a
    // suggestion has to look at which one is set.
    return {r.string("id"), r.optional<Tag>("tag"), r.optionalString("newName"), r.optionalString("newDescription"),
            r.optionalString("reason")};
}

SpeakerSuggestion::Contact SpeakerSuggestion::Contact::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "SpeakerSuggestion.Contact", dates);
    return {r.string("id"), r.string("name"), r.optionalString("company"), r.boolean("isSelf")};
}

SpeakerSuggestion SpeakerSuggestion::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "SpeakerSuggestion", dates);
    SpeakerSuggestion s;
    s.id = r.string("id");
    s.speakerId = r.string("speakerId");
    // Contact means SpeakerSuggestion::Contact here, which has no linkedUserId or shareMode,
    // unlike the one in MeetingSpeaker.
    s.contact = r.optional<Contact>("contact");
    s.newName = r.optionalString("newName");
    s.company = r.optionalString("company");
    // Confidence has no Unknown member, so statusOrUnknown cannot be used for it.
    s.confidence = r.required<Confidence>("confidence");
    s.reason = r.optionalString("reason");
    s.evidenceMs = r.optionalInteger("evidenceMs");
    return s;
}

MeetingTask MeetingTask::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "MeetingTask", dates);
    // Kind and status stay plain strings, so values new to this build pass through unchanged.
    return {r.string("id"), r.string("kind"), r.string("status")};
}

MeetingDetail MeetingDetail::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "MeetingDetail", dates);
    MeetingDetail m;
    m.id = r.string("id");
    m.title = r.string("title");
    m.titleSource = r.optionalString("titleSource");
    m.status = statusOrUnknown<MeetingStatus>(r, "status");
    m.language = r.string("language");
    m.detectedLanguage = r.optionalString("detectedLanguage");
    m.durationMs = r.optionalInteger("durationMs");
    m.createdAt = r.date("createdAt");
    m.recordedAt = r.optionalDate("recordedAt");
    m.role = r.string("role");
    m.ownerName = r.string("ownerName");
    m.error = r.optionalString("error");
    m.hasAudio = r.boolean("hasAudio");
    m.hasStoredAudio = r.optionalBoolean("hasStoredAudio");
    m.audioDeletedAt = r.optionalDate("audioDeletedAt");
    m.audioDeletesAt = r.optionalDate("audioDeletesAt");
    m.tags = r.list<Tag>("tags");
    m.tagSuggestions = r.list<TagSuggestion>("tagSuggestions");
    m.series = r.optional<SeriesRef>("series");
    m.sample = r.optionalBoolean("sample");
    m.meetingSpeakers = r.list<MeetingSpeaker>("meetingSpeakers");
    m.speakerSuggestions = r.list<SpeakerSuggestion>("speakerSuggestions");
    m.speakersToIdentify = r.optionalList<QString>("speakersToIdentify");
    m.segments = r.list<Segment>("segments");
    m.reports = r.list<ReportSummary>("reports");
    m.calendarEvent = r.optional<CalendarEvent>("calendarEvent");
    m.suggestedCalendarEvent = r.optional<CalendarEvent>("suggestedCalendarEvent");
    // No value means the answer had no list of action items, while an empty list means it had one
    // without entries.
    m.actionItems = r.optionalList<ActionItem>("actionItems");
    m.actionItemsScannedAt = r.optionalDate("actionItemsScannedAt");
    m.tasks = r.optionalList<MeetingTask>("tasks");
    return m;
}

QList<RecordingMeeting> RecordingMeeting::listFromJson(const QByteArray &body)
{
    // A body that is not a JSON object gives an empty object here, then an undefined value, then
    // an empty array, so the loop does not run and the result is empty.
    const QJsonValue items = QJsonDocument::fromJson(body).object().value(u"items");
    QList<RecordingMeeting> meetings;
    for (const QJsonValue &item : items.toArray()) {
        const QJsonObject row = item.toObject();
        // A field of the wrong type reads as an empty string: an id sent as the number 7 becomes
        // "" and the row is dropped below. A missing role also becomes "", but the row is kept,
        // and it does not count as "owner".
        RecordingMeeting meeting{row.value(u"id").toString(), row.value(u"role").toString(),
                                 QDateTime::fromString(row.value(u"createdAt").toString(), Qt::ISODateWithMs)};
        if (!meeting.id.isEmpty() && meeting.createdAt.isValid())
            meetings.append(std::move(meeting));
    }
    return meetings;
}
