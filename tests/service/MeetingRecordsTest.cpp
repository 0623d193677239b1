/*
 * Decodes meeting JSON into list rows, reports and full details, and checks what is forgiven and
 * what is an error. Most cases start from a small valid record in which with() or without()
 * changes a single field, so a failure points to that field. decodeFailure runs a decoding and
 * gives back the error text, which names the record, the path to the bad value and the reason.
 */
#include "RecordFixtures.h"

#include "service/MeetingRecords.h"

namespace {

// Leaves out speakers, series, calendarColor, durationMs, recordedAt and sample, and so shows that
// a row decodes without them. A field added here would weaken that check.
const char *const minimalRow = R"({"id":"m1","title":"Weekly","status":"ready","source":"macos","language":"auto",
  "createdAt":"2025-03-05T10:00:00Z","role":"owner","ownerName":"Ann","tags":[{"id":"t1","name":"Team","color":3}]})";

// Its createdAt has milliseconds while the row's has none, so both ways of writing a time get
// decoded.
const char *const minimalDetail = R"({"id":"m1","title":"Weekly","status":"transcribed","language":"nl",
  "createdAt":"2025-03-05T10:00:00.123Z","role":"owner","ownerName":"Ann","hasAudio":true,
  "tags":[],"tagSuggestions":[{"id":"ts1","newName":"Budget"}],
  "meetingSpeakers":[{"id":"s1","label":"Speaker 1","color":2,"talkTimeMs":1200,
                      "contact":{"id":"c1","name":"Ann","isSelf":true}}],
  "speakerSuggestions":[{"id":"ss1","speakerId":"s1","confidence":"medium"}],
  "segments":[{"id":"g1","position":0,"speakerId":"s1","startMs":0,"endMs":900,"text":"Hello"}],
  "reports":[{"id":"r1","title":"Notes","status":"generating","waitingForSpeakers":false,"edited":false,
              "updatedAt":"2025-03-05T11:00:00Z"}]})";

TEST(MeetingStatuses, UnknownNamesFallBackButOtherTypesFail)
{
    const QJsonObject row = obj(minimalRow);
    struct Case
    {
        QJsonValue status;
        MeetingStatus expected;
    };
    // Names are matched with their capitals: "Ready" is not "ready" and falls back to Unknown,
    // just as "archived" does.
    const Case cases[] = {
        {u"recording"_s, MeetingStatus::Recording},
        {u"unknown"_s, MeetingStatus::Unknown},
        {u"archived"_s, MeetingStatus::Unknown},
        {u"Ready"_s, MeetingStatus::Unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MeetingSummary::fromJson(with(row, "status", c.status)).status, c.expected)
            << c.status.toString().toStdString();
    // A number is no unknown name but the wrong JSON type, so the fallback does not apply and the
    // decoding fails.
    EXPECT_EQ(decodeFailure([&] { MeetingSummary::fromJson(with(row, "status", 2)); }),
              u"MeetingSummary: status: expected a string, got a number"_s);

    const QJsonObject report = obj(R"({"id":"r1","title":"Notes","status":"stalled","content":"",
        "updatedAt":"2025-03-05T11:00:00Z"})");
    // Reports follow the same rule with an enum of their own: an unknown name falls back, a
    // boolean fails.
    EXPECT_EQ(Report::fromJson(report).status, ReportStatus::Unknown);
    EXPECT_EQ(Report::fromJson(with(report, "status", u"failed"_s)).status, ReportStatus::Failed);
    EXPECT_FALSE(decodeFailure([&] { Report::fromJson(with(report, "status", true)); }).isEmpty());
}

TEST(MeetingSummaryRecord, OptionalPartsAndRequiredTags)
{
    const MeetingSummary row = MeetingSummary::fromJson(obj(minimalRow));
    EXPECT_FALSE(row.speakers || row.series || row.calendarColor || row.durationMs || row.recordedAt || row.sample);
    // value(0) gives a default tag when the list is empty, so a lost tag shows as a wrong name and
    // not as a crash.
    EXPECT_EQ(row.tags.value(0).name, u"Team"_s);
    EXPECT_EQ(decodeFailure([] { MeetingSummary::fromJson(without(obj(minimalRow), "tags")); }),
              u"MeetingSummary: tags: missing"_s);

    // The page decodes its items by the same rules as a single row.
    const QJsonObject paged{{u"items"_s, QJsonArray{obj(minimalRow)}}, {u"nextCursor"_s, u"n"_s}};
    EXPECT_EQ(Paginated<MeetingSummary>::fromJson(paged).items.size(), 1);
}

TEST(MeetingSummaryRecord, EqualityIgnoresWhatTheListDoesNotShow)
{
    const QJsonObject base = obj(minimalRow);
    const MeetingSummary a = MeetingSummary::fromJson(base);
    // Each variant differs from the base in one field that the comparison leaves out.
    for (const QJsonObject &same :
         {with(base, "createdAt", u"2020-01-01T00:00:00Z"_s), with(base, "ownerName", u"Bob"_s),
          with(base, "speakers", val(R"([{"id":"s1"}])"))}) {
        const MeetingSummary b = MeetingSummary::fromJson(same);
        EXPECT_EQ(a, b);
        // Equal rows must hash alike, or a QHash or QSet could hold both. A field added to the
        // comparison may enter the hash too, but never the hash alone.
        EXPECT_EQ(qHash(a), qHash(b));
    }
    EXPECT_NE(a, MeetingSummary::fromJson(with(base, "title", u"Other"_s)));
    EXPECT_NE(a, MeetingSummary::fromJson(with(base, "id", u"m2"_s)));
    // The base has no sample at all, so an absent flag and a true one count as different.
    EXPECT_NE(a, MeetingSummary::fromJson(with(base, "sample", true)));
}

TEST(MeetingDetailRecord, DecodesInFullAndFailsOnAnyBadPart)
{
    const MeetingDetail m = MeetingDetail::fromJson(obj(minimalDetail));
    EXPECT_EQ(m.status, MeetingStatus::Transcribed);
    // These four may be absent, unlike the four lists whose removal is an error further down.
    EXPECT_FALSE(m.actionItems || m.tasks || m.speakersToIdentify || m.calendarEvent);
    EXPECT_EQ(m.speakerSuggestions.value(0).confidence, SpeakerSuggestion::Confidence::Medium);
    EXPECT_TRUE(m.meetingSpeakers.value(0).contact->isSelf);
    EXPECT_EQ(m.reports.value(0).status, ReportStatus::Generating);
    EXPECT_EQ(m.segments.value(0).text, u"Hello"_s);

    const QJsonObject base = obj(minimalDetail);
    // The task's kind and status are made-up names and still decode, so neither is held to a fixed
    // set here.
    const MeetingDetail extra = MeetingDetail::fromJson(with(with(base, "speakersToIdentify", val(R"(["s1"])")),
                                                             "tasks", val(R"([{"id":"k","kind":"k","status":"s"}])")));
    EXPECT_EQ(extra.speakersToIdentify, QList<QString>{u"s1"_s});
    EXPECT_EQ(extra.tasks->size(), 1);

    struct Case
    {
        QJsonObject json;
        const char *error;
    };
    // The path in the text gives list places in brackets and nested fields after a dot, as in
    // speakerSuggestions[0].confidence. Confidence has no fallback, unlike a status: "certain"
    // fails the whole record. An optional part may be absent, but once present it must be valid,
    // so an action item without its meetingId fails too, as does a date without a time.
    const Case cases[] = {
        {without(base, "tagSuggestions"), "MeetingDetail: tagSuggestions: missing"},
        {without(base, "speakerSuggestions"), "MeetingDetail: speakerSuggestions: missing"},
        {without(base, "segments"), "MeetingDetail: segments: missing"},
        {without(base, "reports"), "MeetingDetail: reports: missing"},
        {with(base, "speakerSuggestions", val(R"([{"id":"x","speakerId":"s1","confidence":"certain"}])")),
         "MeetingDetail: speakerSuggestions[0].confidence: unknown value \"certain\""},
        {with(base, "calendarEvent",
              val(R"({"id":"e","title":"t","startsAt":"2025-03-05T09:00:00Z","endsAt":"2025-03-05T10:00:00Z",
                    "isAllDay":false,"status":"confirmed","calendars":[]})")),
         "MeetingDetail: calendarEvent.attendees: missing"},
        {with(base, "actionItems", val(R"([{"id":"a"}])")), "MeetingDetail: actionItems[0].meetingId: missing"},
        {with(base, "audioDeletesAt", u"2025-04-01"_s), "MeetingDetail: audioDeletesAt: Invalid date 2025-04-01"},
        {with(base, "speakersToIdentify", val("[1]")),
         "MeetingDetail: speakersToIdentify[0]: expected a string, got a number"},
    };
    // Compares the full text, so a change to the wording or the path of an error shows up here.
    for (const auto &c : cases)
        EXPECT_EQ(decodeFailure([&] { MeetingDetail::fromJson(c.json); }), QString::fromUtf8(c.error));
}

} // namespace
