#include "RecordFixtures.h"

#include "service/ActionItemRecords.h"

#include <QTimeZone>

namespace {

const char *const minimalItem = R"({"id":"a1","meetingId":"m1","description":"Send notes","source":"ai",
  "edited":false,"assignees":[],"createdAt":"2025-03-05T10:00:00Z"})";

TEST(ActionItemRecord, OptionalPartsAndCompletion)
{
    const ActionItem bare = ActionItem::fromJson(obj(minimalItem));
    EXPECT_FALSE(bare.dueDate || bare.completedAt || bare.startMs || bare.meeting);
    EXPECT_FALSE(bare.isCompleted());
    EXPECT_TRUE(bare.assignees.isEmpty());

    const ActionItem full = ActionItem::fromJson(
        with(with(with(obj(minimalItem), "completedAt", u"1970-01-01T00:00:00Z"_s), "dueDate", u"2025-03-07"_s),
             "meeting", obj(R"({"id":"m1","title":"Weekly","date":"2025-03-05T09:00:00.000Z"})")));
    EXPECT_TRUE(full.isCompleted());
    EXPECT_EQ(full.dueDate, u"2025-03-07"_s);
    EXPECT_EQ(full.meeting->date, utc("2025-03-05T09:00:00Z"));
}

TEST(ActionItemRecord, AssigneesDecodeByKindAndUnknownKindsFail)
{
    const QJsonObject base = obj(minimalItem);
    const ActionItem item = ActionItem::fromJson(with(base, "assignees", val(R"([
        {"id":"x1","kind":"contact","contact":{"id":"c1","name":"Ann","isSelf":true}},
        {"id":"x2","kind":"speaker","speakerId":"s1","speakerNumber":2},
        {"id":"x3","kind":"name","name":"Bob"}])")));
    ASSERT_EQ(item.assignees.size(), 3);
    EXPECT_EQ(item.assignees[0].kind, ActionItemAssignee::Kind::Contact);
    EXPECT_TRUE(item.assignees[0].contact->isSelf);
    EXPECT_EQ(item.assignees[1].speakerNumber, 2);
    EXPECT_EQ(item.assignees[2].name, u"Bob"_s);

    struct Case
    {
        QJsonObject json;
        const char *error;
    };
    const Case cases[] = {
        {with(base, "assignees", val(R"([{"id":"x","kind":"team"}])")),
         "ActionItem: assignees[0].kind: unknown value \"team\""},
        {without(base, "assignees"), "ActionItem: assignees: missing"},
        {with(base, "completedAt", u"2025-03-05"_s), "ActionItem: completedAt: Invalid date 2025-03-05"},
        {with(base, "startMs", 1.25), "ActionItem: startMs: expected a whole number, got 1.25"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodeFailure([&] { ActionItem::fromJson(c.json); }), QString::fromUtf8(c.error));
}

TEST(ActionItemRecord, EqualityIsMemberwise)
{
    const QJsonObject json =
        with(obj(minimalItem), "assignees", val(R"([{"id":"x","kind":"speaker","speakerNumber":1}])"));
    const ActionItem a = ActionItem::fromJson(json);
    ActionItem b = ActionItem::fromJson(json);
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.assignees[0].speakerNumber = 2;
    EXPECT_NE(a, b);
}

TEST(ActionItemChangesBody, WritesOnlyWhatChanges)
{
    struct Case
    {
        const char *name;
        ActionItemChanges changes;
        const char *json;
    };
    ActionItemChanges completedFalse;
    completedFalse.completed = false;
    ActionItemChanges noDay;
    noDay.dueDate = std::optional<QString>();
    ActionItemChanges dayAndText;
    dayAndText.dueDate = u"2025-03-07"_s;
    dayAndText.description = u"Call Bob"_s;
    ActionItemChanges people;
    people.assignees = QList{ActionItemAssigneeInput::contact(u"c1"_s), ActionItemAssigneeInput::name(u"Bob"_s)};
    ActionItemChanges nobody;
    nobody.assignees = QList<ActionItemAssigneeInput>{};

    const Case cases[] = {
        {"nothing", {}, "{}"},
        {"completed false", completedFalse, R"({"completed":false})"},
        {"due day removed", noDay, R"({"dueDate":null})"},
        {"day and text", dayAndText, R"({"description":"Call Bob","dueDate":"2025-03-07"})"},
        {"assignees", people, R"({"assignees":[{"contactId":"c1"},{"name":"Bob"}]})"},
        {"no assignees", nobody, R"({"assignees":[]})"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.changes.toJson(), obj(c.json)) << c.name;
        EXPECT_EQ(c.changes.hasChanges(), std::string_view(c.json) != "{}") << c.name;
    }
    EXPECT_EQ(ActionItemAssigneeInput::speaker(u"s"_s).toJson(), obj(R"({"speakerId":"s"})"));
}

TEST(DayString, UsesTheLocalDayAndPadsTheYear)
{
    // Run in a zone west of UTC so that late evening is already tomorrow in UTC.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    tzset();
    const QDateTime lateEvening(QDate(2025, 3, 5), QTime(23, 30), Qt::LocalTime);
    EXPECT_EQ(lateEvening.toUTC().date(), QDate(2025, 3, 6));
    EXPECT_EQ(dayString(lateEvening), u"2025-03-05"_s);
    EXPECT_EQ(dayString(QDateTime(QDate(987, 1, 2), QTime(12, 0), Qt::LocalTime)), u"0987-01-02"_s);
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

} // namespace
