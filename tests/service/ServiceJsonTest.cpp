/*
 * Checks service dates, stored dates, record decoding and raw JSON parsing against tables of
 * inputs and exact results. Failing decodes run inside decodeFailure, which turns a thrown
 * DecodeError into its message and gives an empty string on success, so one comparison can cover
 * both outcomes. Probe and Holder are small records that read themselves through JsonReader;
 * Holder nests a list of Probe, which lets error paths be followed across two levels.
 */
#include "RecordFixtures.h"

#include <QTimeZone>

namespace {

struct DateCase
{
    const char *text;
    const char *expectedUtc; // nullptr: must fail
};

TEST(ServiceDates, ParsesIsoWithAndWithoutFractionsAndZones)
{
    // The offset is subtracted to reach UTC: 10:20:30.5+0130 becomes 08:50:30.500, and 00:30 at
    // -02:00 becomes 02:30. A single fraction digit counts tenths, so .1 is 100 ms.
    const DateCase cases[] = {
        {"2025-03-05T10:20:30Z", "2025-03-05T10:20:30.000Z"},
        {"2025-03-05T10:20:30.123Z", "2025-03-05T10:20:30.123Z"},
        {"2025-03-05T10:20:30.1Z", "2025-03-05T10:20:30.100Z"},
        {"2025-03-05T10:20:30.123456789Z", "2025-03-05T10:20:30.123Z"},
        {"2025-03-05T10:20:30+01:00", "2025-03-05T09:20:30.000Z"},
        {"2025-03-05T10:20:30.5+0130", "2025-03-05T08:50:30.500Z"},
        {"2025-03-05T00:30:00-02:00", "2025-03-05T02:30:00.000Z"},
        {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59.000Z"},
        // Malformed: a bare day, no zone, impossible values, stray text.
        {"2025-03-05", nullptr},
        {"2025-03-05T10:20:30", nullptr},
        {"2025-03-05T10:20Z", nullptr},
        {"2025-02-29T10:20:30Z", nullptr},
        {"2025-13-01T10:20:30Z", nullptr},
        {"2025-03-05T24:00:00Z", nullptr},
        {"2025-03-05T10:20:30.Z", nullptr},
        {"2025-03-05T10:20:30Zjunk", nullptr},
        {"2025-03-05 10:20:30Z", nullptr},
        {"2025-03-05T10:20:30+1:00", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const auto parsed = parseServiceDate(QString::fromLatin1(c.text));
        if (!c.expectedUtc) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->toMSecsSinceEpoch(), utc(c.expectedUtc).toMSecsSinceEpoch()) << c.text;
        // The millisecond comparison would also hold for a local or offset time, so the UTC spec
        // needs its own check.
        EXPECT_EQ(parsed->timeSpec(), Qt::UTC) << c.text;
    }
}

TEST(ServiceDates, FractionalAndWholeSecondsGiveTheSameSecond)
{
    // Rounding .999 up would land on second 31; the fraction has to stay within second 30.
    const auto a = parseServiceDate(u"2025-03-05T10:20:30.999Z");
    const auto b = parseServiceDate(u"2025-03-05T10:20:30Z");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->toSecsSinceEpoch(), b->toSecsSinceEpoch());
}

TEST(ServiceDates, ABareDayFailsWithItsText)
{
    // Called without a JsonReader, so no record name or field path stands in front of the message.
    const QString message = decodeFailure([] { dateFromJson(QJsonValue(u"2025-03-05"_s), DateForm::Service); });
    EXPECT_EQ(message, u"Invalid date 2025-03-05"_s);
}

TEST(StoredDates, AreSecondsSince2001AndRoundTrip)
{
    EXPECT_EQ(dateToJson(utc("2001-01-01T00:00:00Z")).toDouble(), 0.0);
    EXPECT_EQ(dateToJson(utc("2001-01-01T00:01:00.250Z")).toDouble(), 60.25);
    // This moment is stored as about 762862830.123 seconds. That fraction has no exact binary
    // form, yet decoding must return to the same millisecond.
    const QDateTime moment = utc("2025-03-05T10:20:30.123Z");
    EXPECT_EQ(dateFromJson(dateToJson(moment), DateForm::Stored), moment);
    // Each form refuses the other.
    EXPECT_FALSE(decodeFailure([] { dateFromJson(QJsonValue(12.5), DateForm::Service); }).isEmpty());
    EXPECT_FALSE(
        decodeFailure([] { dateFromJson(QJsonValue(u"2025-03-05T10:20:30Z"_s), DateForm::Stored); }).isEmpty());
}

struct Probe
{
    QString s;
    std::optional<qint64> n;
    std::optional<bool> b;
    static Probe fromJson(const QJsonValue &json, DateForm dates = DateForm::Service)
    {
        const JsonReader r(json, "Probe", dates);
        // Braced initialisers run left to right, so a bad s is reported before n or b is looked
        // at.
        return {r.string("s"), r.optionalInteger("n"), r.optionalBoolean("b")};
    }
};

struct Holder
{
    QList<Probe> probes;
    static Holder fromJson(const QJsonValue &json, DateForm dates = DateForm::Service)
    {
        const JsonReader r(json, "Holder", dates);
        return {r.list<Probe>("probes")};
    }
};

TEST(JsonReader, TypesAreStrictAndErrorsNameTheField)
{
    struct Case
    {
        const char *json;
        const char *error; // "" when it decodes
    };
    // Messages are compared in full, so rewording one breaks its row. A missing and a null s fail
    // differently, while a null n or b decodes as absent and unknown members are ignored.
    const Case cases[] = {
        {R"({"s":"x"})", ""},
        {R"({"s":"x","n":null,"b":null,"other":[1]})", ""},
        {R"({"s":"x","n":9007199254740993})", ""},
        {R"({})", "Probe: s: missing"},
        {R"({"s":null})", "Probe: s: null where a value is required"},
        {R"({"s":1})", "Probe: s: expected a string, got a number"},
        {R"({"s":"x","n":"1"})", "Probe: n: expected an integer, got a string"},
        {R"({"s":"x","n":1.5})", "Probe: n: expected a whole number, got 1.5"},
        {R"({"s":"x","n":1e300})", "Probe: n: expected a whole number, got 1e+300"},
        {R"({"s":"x","b":0})", "Probe: b: expected a boolean, got a number"},
        {R"([])", "Probe: expected an object, got an array"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodeFailure([&] { Probe::fromJson(val(c.json)); }), QString::fromUtf8(c.error)) << c.json;

    // This is 2^53 + 1, which a double cannot hold; a detour through one would give
    // 9007199254740992.
    EXPECT_EQ(Probe::fromJson(val(R"({"s":"x","n":9007199254740993})")).n, 9007199254740993LL);
}

TEST(JsonReader, NestedErrorsCarryThePathFromTheOutermostRecord)
{
    // Indexes count from zero, so the second element is probes[1]. Only the outermost record is
    // named; Probe does not appear.
    EXPECT_EQ(decodeFailure([] { Holder::fromJson(val(R"({"probes":[{"s":"a"},{"s":2}]})")); }),
              u"Holder: probes[1].s: expected a string, got a number"_s);
    EXPECT_EQ(decodeFailure([] { Holder::fromJson(val(R"({"probes":[{"s":"a"},7]})")); }),
              u"Holder: probes[1]: expected an object, got a number"_s);
    EXPECT_EQ(decodeFailure([] { Holder::fromJson(val(R"({"probes":{}})")); }),
              u"Holder: probes: expected an array, got an object"_s);
}

TEST(ParseJson, TakesAnyValueAndRefusesWhatIsNotJson)
{
    EXPECT_TRUE(parseJson("null").isNull());
    EXPECT_EQ(parseJson(" \"x\" ").toString(), u"x"_s);
    EXPECT_EQ(parseJson("[1,2]").toArray().size(), 2);
    // Wrapping the text in brackets to parse a bare value would turn 1,2 into the valid array
    // [1,2], so such input has to be refused too.
    for (const char *bad : {"", "1,2", "{", "1],[2", "<html>", "{\"a\":1} x"})
        EXPECT_FALSE(decodeFailure([&] { parseJson(bad); }).isEmpty()) << bad;
}

} // namespace
