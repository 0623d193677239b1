/*
 * Checks the automation's text and value rules through plain function calls, with no bus, service
 * or signed-in client. Most tests walk a table of inputs and expected results and print the input
 * when a row fails. They cover identifiers, dates, links, updates from bus callers, command lines,
 * printed answers and translated texts. The one state the tests share is the interface language
 * held by L10n::shared(), which the fixture sets before each test.
 */
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "intents/AccountScope.h"
#include "intents/ActionItemEntity.h"
#include "intents/ActionItemIntents.h"
#include "intents/ActionItemQuery.h"
#include "intents/Automation.h"
#include "intents/AutomationCli.h"
#include "intents/AutomationFailure.h"
#include "intents/DesktopSearchProviders.h"
#include "intents/MeetingNoteQuery.h"
#include "intents/MeetingNotesSearch.h"
#include "intents/WebAppLink.h"
#include "service/ErrorText.h"
#include "service/L10n.h"
#include "service/TransportError.h"

namespace {

// Has lower-case hex letters on purpose, so that toUpper() gives a different text for the same
// UUID.
const QString uuid = QStringLiteral("0b5f8d1e-3c2a-4e7b-9f10-2a3b4c5d6e7f");

class AutomationRules : public ::testing::Test
{
protected:
    // The language setting outlives a test, and some tests switch it. Setting English here keeps
    // the literal English texts below independent of the order in which tests run.
    void SetUp() override { L10n::shared()->setPreference(QStringLiteral("en")); }
};

// An identifier is the user id, a slash and a UUID. Tying it to the account means a result found
// before an account switch can't be used after it.
TEST_F(AutomationRules, IdentifiersAreReadBackOnlyForTheirOwnAccount)
{
    struct Case
    {
        QString identifier;
        QString userId;
        std::optional<QString> expected;
    };
    const QString upper = uuid.toUpper();
    // "u1/" plus the UUID gives the bare UUID for u1 and nothing for u2. The user id is compared
    // with case, while the UUID may have either case and isn't normalized. The newline row catches
    // a pattern ending in "$", which also matches before a final newline; the braces row catches
    // parsing through QUuid, which accepts them.
    const QList<Case> cases{
        {QStringLiteral("u1/") + uuid, QStringLiteral("u1"), uuid},
        {QStringLiteral("u1/") + upper, QStringLiteral("u1"), upper}, // kept as written
        {QStringLiteral("u1/") + uuid, QStringLiteral("u2"), std::nullopt},
        {QStringLiteral("U1/") + uuid, QStringLiteral("u1"), std::nullopt},
        {QStringLiteral("u1/mine"), QStringLiteral("u1"), std::nullopt},
        {QStringLiteral("u1//") + uuid, QStringLiteral("u1"), std::nullopt},
        {QStringLiteral("u1/") + uuid + QStringLiteral("/x"), QStringLiteral("u1"), std::nullopt},
        {QStringLiteral("u1/") + uuid + u'\n', QStringLiteral("u1"), std::nullopt},
        {QStringLiteral("u1/{") + uuid + u'}', QStringLiteral("u1"), std::nullopt},
        {QStringLiteral("a/b/") + uuid, QStringLiteral("a/b"), std::nullopt}, // a user id with "/" never matches
        {uuid, QStringLiteral(""), std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ownActionItemId(c.identifier, c.userId), c.expected) << c.identifier.toStdString();
        // Action items and meeting notes use the same identifier form, so each row has to hold for
        // both readers.
        EXPECT_EQ(MeetingNotesSearch::parseIdentifier(c.identifier, c.userId), c.expected);
    }
}

// Parsing only splits the text and reads numbers. Whether the day exists in the calendar is
// decided later, where bus callers' changes are read.
TEST_F(AutomationRules, DueDaysReadThreeWholeNumbers)
{
    struct Case
    {
        QString text;
        std::optional<DueDay> expected;
    };
    // Empty parts between dashes are dropped, so "2026--03-05" still has three numbers. Two or
    // four parts give nothing, and so does a part like "0x" that isn't wholly decimal.
    const QList<Case> cases{
        {QStringLiteral("2026-03-05"), DueDay{2026, 3, 5}},
        {QStringLiteral("2026-13-05"), DueDay{2026, 13, 5}}, // passed on unchecked
        {QStringLiteral("2026--03-05"), DueDay{2026, 3, 5}},
        {QStringLiteral("2026-03"), std::nullopt},
        {QStringLiteral("2026-03-05-01"), std::nullopt},
        {QStringLiteral("2026-03-0x"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DueDay::parse(c.text), c.expected) << c.text.toStdString();
    // The year is padded to four digits, and month and day to two, so 26-3-5 is written with
    // leading zeros.
    EXPECT_EQ((DueDay{26, 3, 5}.text()), QStringLiteral("0026-03-05"));
}

// A page address is given only for an https base, or for http on the loopback address. The base's
// own path is kept, and a trailing slash on it doesn't become a double one.
TEST_F(AutomationRules, MeetingPagesAreWebAppAddressesWithTheIdAsOneSegment)
{
    struct Case
    {
        QString base;
        QString meetingId;
        std::optional<QString> expected;
    };
    // The id "../../admin?x#y" becomes "..%2F..%2Fadmin%3Fx%23y": with its slashes, question mark
    // and hash escaped it can't leave /meetings/ or start a query or fragment. A bare ".." has
    // nothing to escape and would still be resolved as the parent folder, so it is refused.
    const QList<Case> cases{
        {QStringLiteral("https://app.example.test"), QStringLiteral("m1"),
         QStringLiteral("https://app.example.test/meetings/m1")},
        {QStringLiteral("https://app.example.test/"), QStringLiteral("m1"),
         QStringLiteral("https://app.example.test/meetings/m1")},
        {QStringLiteral("https://app.example.test/web"), QStringLiteral("m1"),
         QStringLiteral("https://app.example.test/web/meetings/m1")},
        {QStringLiteral("https://app.example.test/web/"), QStringLiteral("m1"),
         QStringLiteral("https://app.example.test/web/meetings/m1")},
        {QStringLiteral("https://app.example.test"), QStringLiteral("../../admin?x#y"),
         QStringLiteral("https://app.example.test/meetings/..%2F..%2Fadmin%3Fx%23y")},
        {QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("m1"),
         QStringLiteral("http://127.0.0.1:8080/meetings/m1")},
        {QStringLiteral("http://app.example.test"), QStringLiteral("m1"), std::nullopt},
        {QStringLiteral("ftp://app.example.test"), QStringLiteral("m1"), std::nullopt},
        {QStringLiteral(""), QStringLiteral("m1"), std::nullopt},
        {QStringLiteral("https://app.example.test"), QStringLiteral(".."), std::nullopt},
        {QStringLiteral("https://app.example.test"), QStringLiteral(""), std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<QUrl> page = WebAppLink::meetingPage(QUrl(c.base), c.meetingId);
        // Compared in fully encoded form, because QUrl's default text form may decode escapes and
        // hide a difference.
        EXPECT_EQ(page ? std::optional<QString>(page->toString(QUrl::FullyEncoded)) : std::nullopt, c.expected)
            << c.base.toStdString() << " " << c.meetingId.toStdString();
    }
    // Where meetingPage() has no answer, as with plain http on a public host, meetingLink() falls
    // back to the app's own URL scheme instead of failing.
    EXPECT_EQ(WebAppLink::meetingLink(QUrl(QStringLiteral("http://app.example.test")), QStringLiteral("m1")),
              QUrl(QStringLiteral("brevanto://meetings/m1")));
}

TEST_F(AutomationRules, NoteContentJoinsReportsThenTranscript)
{
    using Reports = QList<std::pair<QString, QString>>;
    // No reports and no transcript must give an empty text, without stray separators.
    EXPECT_EQ(MeetingNotesSearch::joinContent({}, {}), QString());
    EXPECT_EQ(MeetingNotesSearch::joinContent({}, {QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("a\nb"));
    // Each report is its title, a newline and its text. Blank lines part the reports from each
    // other and from the transcript, whose lines are joined by single newlines and count as one
    // block.
    EXPECT_EQ(MeetingNotesSearch::joinContent(
                  Reports{{QStringLiteral("S"), QStringLiteral("x")}, {QStringLiteral("D"), QStringLiteral("y")}},
                  {QStringLiteral("a"), QStringLiteral("b")}),
              QStringLiteral("S\nx\n\nD\ny\n\na\nb"));
}

// The title comes first and the searched text second. Both are folded before they are compared, so
// an accent on either side alone doesn't prevent a match.
TEST_F(AutomationRules, TitleMatchingIgnoresCaseAndAccents)
{
    EXPECT_TRUE(ActionItemQuery::titleContains(QStringLiteral("Book the Café"), QStringLiteral("cafe")));
    EXPECT_TRUE(ActionItemQuery::titleContains(QStringLiteral("Book the cafe"), QStringLiteral("CAFÉ")));
    // Lower-casing alone would leave "ß" against "ss"; full case folding turns both into
    // "strasse".
    EXPECT_TRUE(ActionItemQuery::titleContains(QStringLiteral("Straße"), QStringLiteral("STRASSE")));
    EXPECT_FALSE(ActionItemQuery::titleContains(QStringLiteral("Book the cafe"), QStringLiteral("tea")));
}

// An unusable field is dropped without an error here, unlike the refusals for bus callers in the
// next test.
TEST_F(AutomationRules, UpdatesSendOnlyUsableChanges)
{
    struct Case
    {
        ActionItemUpdate update;
        QByteArray body; // empty: nothing to send
    };
    // A blank title is no change, and other titles are trimmed. A date is sent only when year,
    // month and day are all set. `false` for isCompleted is a real change, distinct from unset, so
    // reopening an item gets through. The JSON keys differ from the field names: title is sent as
    // "description" and isCompleted as "completed".
    const QList<Case> cases{
        {{.title = QStringLiteral("  \n ")}, {}},
        {{.title = QStringLiteral("  New title ")}, R"({"description":"New title"})"},
        {{.dueYear = 2026, .dueMonth = 3}, {}}, // no day
        {{.dueYear = 2026, .dueMonth = 3, .dueDay = 5}, R"({"dueDate":"2026-03-05"})"},
        {{.isCompleted = false}, R"({"completed":false})"},
    };
    for (const Case &c : cases) {
        const ActionItemChanges changes = c.update.changes();
        // An update with nothing to send is compared as empty bytes; its JSON object would print
        // as "{}" and never equal an empty body.
        EXPECT_EQ(changes.hasChanges() ? QJsonDocument(changes.toJson()).toJson(QJsonDocument::Compact) : QByteArray(),
                  c.body);
    }
}

// Values from the bus arrive as loosely typed variants, so key, type and calendar date are checked
// before they become an ActionItemUpdate.
TEST_F(AutomationRules, BusCallersChangeOnlyKnownFieldsWithUsableValues)
{
    const ActionItemUpdate update = actionItemUpdateFrom({{QStringLiteral("title"), QStringLiteral("T")},
                                                          {QStringLiteral("dueDate"), QStringLiteral("2026-02-28")},
                                                          {QStringLiteral("completed"), true}});
    EXPECT_EQ(update.title, QStringLiteral("T"));
    EXPECT_EQ(update.dueDay, 28);
    EXPECT_EQ(update.isCompleted, true);

    // One reason for refusal per map: a day that February lacks, a text that is no date, a string
    // where a bool is needed, and an unknown key. The first would pass DueDay::parse(), so the
    // calendar check has to happen on this path.
    const QList<QVariantMap> refused{
        {{QStringLiteral("dueDate"), QStringLiteral("2026-02-30")}},
        {{QStringLiteral("dueDate"), QStringLiteral("tomorrow")}},
        {{QStringLiteral("completed"), QStringLiteral("yes")}},
        {{QStringLiteral("assignees"), QStringList{}}},
    };
    for (const QVariantMap &changes : refused) {
        // Caught by hand instead of with EXPECT_THROW, so that the failure's kind and text can be
        // checked too. An exception of another type leaves the loop and fails the test.
        try {
            actionItemUpdateFrom(changes);
            // Each map holds a single entry, so its first key names the row.
            ADD_FAILURE() << "accepted " << changes.firstKey().toStdString();
        } catch (const AutomationFailure &failure) {
            EXPECT_EQ(failure.kind(), AutomationFailure::Kind::invalidInput);
            EXPECT_FALSE(failure.description().isEmpty());
        }
    }
}

// The text is looked up each time description() is called, not stored when the failure is made.
// The same object therefore reads in English first and in German after the switch.
TEST_F(AutomationRules, ErrorTextsFollowTheInterfaceLanguage)
{
    const AutomationFailure failure(AutomationFailure::Kind::accountChanged);
    EXPECT_EQ(failure.description(), QStringLiteral("Your account changed. Please search again."));
    L10n::shared()->setPreference(QStringLiteral("de"));
    // Checks only that the text is no longer English, so the German wording can change without
    // touching this test.
    EXPECT_NE(failure.description(), QStringLiteral("Your account changed. Please search again."));
    EXPECT_FALSE(failure.description().isEmpty());
}

// An automation call's own failures keep their words; a failure on the way to
// the service reads as it does in the app's windows.
TEST_F(AutomationRules, FailuresReadAsTheyDoInTheApp)
{
    const AutomationFailure own(AutomationFailure::Kind::tooManyIds);
    // The failure goes in as an exception_ptr, which hides its type; describeFailure() has to find
    // the type again to choose the words.
    EXPECT_EQ(describeFailure(std::make_exception_ptr(own)), own.description());
    for (auto kind : {TransportError::Kind::connectionLost, TransportError::Kind::timedOut}) {
        const auto error = std::make_exception_ptr(TransportError(kind));
        // Compared with errorText() and not with a literal, so the two can't drift apart when the
        // wording changes.
        EXPECT_EQ(describeFailure(error), errorText(error)) << TransportError::kindName(kind);
    }
}

// parse() has three outcomes: no value when the arguments aren't an automation command, a Parsed
// with an error text for wrong usage, and a Parsed with a request that names the bus method and
// its arguments.
TEST_F(AutomationRules, CommandLinesBecomeCallsOfTheAppsInterface)
{
    using Output = AutomationCli::Request::Output;
    struct Case
    {
        QStringList arguments;
        QString method; // empty: a usage error
        QVariantList callArguments;
        // Stays at `nothing` for the Open calls in the table, which have no answer to print.
        Output output = Output::nothing;
        bool json = false;
    };
    const QString id = QStringLiteral("u1/") + uuid;
    // "--open" depends on the command: after "action-items" it filters for open items, after
    // "action-item" or "notes" it opens the one named by the id. Options that contradict each
    // other are usage errors, as are a missing or blank title, a date not in year-month-day form
    // and an unknown option. An id without options becomes FindActionItems, whose argument is a
    // list, hence the QStringList around a single id. Several search words are joined by spaces
    // into one argument.
    const QList<Case> cases{
        {{QStringLiteral("action-items")}, QStringLiteral("ActionItems"), {QStringLiteral("all")}, Output::actionItems},
        {{QStringLiteral("action-items"), QStringLiteral("--open"), QStringLiteral("--json")},
         QStringLiteral("ActionItems"),
         {QStringLiteral("open")},
         Output::actionItems,
         true},
        {{QStringLiteral("action-items"), QStringLiteral("--done")},
         QStringLiteral("ActionItems"),
         {QStringLiteral("done")},
         Output::actionItems},
        {{QStringLiteral("action-items"), QStringLiteral("--open"), QStringLiteral("--done")}, {}, {}},
        {{QStringLiteral("action-item"), id, QStringLiteral("--complete")},
         QStringLiteral("UpdateActionItem"),
         {id, QVariantMap{{QStringLiteral("completed"), true}}},
         Output::actionItem},
        {{QStringLiteral("action-item"), id, QStringLiteral("--title"), QStringLiteral("New"), QStringLiteral("--due"),
          QStringLiteral("2026-03-05")},
         QStringLiteral("UpdateActionItem"),
         {id, QVariantMap{{QStringLiteral("title"), QStringLiteral("New")},
                          {QStringLiteral("dueDate"), QStringLiteral("2026-03-05")}}},
         Output::actionItem},
        {{QStringLiteral("action-item"), id},
         QStringLiteral("FindActionItems"),
         {QStringList{id}},
         Output::actionItems},
        {{QStringLiteral("action-item"), id, QStringLiteral("--open")}, QStringLiteral("OpenActionItem"), {id}},
        {{QStringLiteral("action-item"), id, QStringLiteral("--due"), QStringLiteral("5.3.2026")}, {}, {}},
        {{QStringLiteral("action-item"), id, QStringLiteral("--title"), QStringLiteral(" ")}, {}, {}},
        {{QStringLiteral("action-item"), id, QStringLiteral("--title")}, {}, {}},
        {{QStringLiteral("action-item"), id, QStringLiteral("--complete"), QStringLiteral("--reopen")}, {}, {}},
        {{QStringLiteral("action-item"), id, QStringLiteral("--open"), QStringLiteral("--complete")}, {}, {}},
        {{QStringLiteral("action-item")}, {}, {}},
        {{QStringLiteral("notes"), QStringLiteral("budget"), QStringLiteral("review")},
         QStringLiteral("SearchMeetingNotes"),
         {QStringLiteral("budget review")},
         Output::notes},
        {{QStringLiteral("notes"), QStringLiteral("--open"), id}, QStringLiteral("OpenMeetingNotes"), {id}},
        {{QStringLiteral("notes"), QStringLiteral("--open")}, {}, {}},
        {{QStringLiteral("notes"), QStringLiteral("--verbose")}, {}, {}},
        {{QStringLiteral("notes"), QStringLiteral("--json")},
         QStringLiteral("SearchMeetingNotes"),
         {QString()},
         Output::notes,
         true},
    };
    for (const Case &c : cases) {
        const std::optional<AutomationCli::Parsed> parsed = AutomationCli::parse(c.arguments);
        // Fatal, because the checks below dereference `parsed`. Wrong usage must also give a value
        // here; without one the app would start instead of showing the error.
        ASSERT_TRUE(parsed) << c.arguments.join(u' ').toStdString();
        if (c.method.isEmpty()) {
            EXPECT_FALSE(parsed->request) << c.arguments.join(u' ').toStdString();
            // The user has to be told what was wrong, so a usage error without a text fails the
            // row.
            EXPECT_FALSE(parsed->error.isEmpty());
            continue;
        }
        ASSERT_TRUE(parsed->request) << c.arguments.join(u' ').toStdString() << ": " << parsed->error.toStdString();
        EXPECT_EQ(parsed->request->method, c.method);
        EXPECT_EQ(parsed->request->arguments, c.callArguments) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(parsed->request->output, c.output);
        EXPECT_EQ(parsed->request->json, c.json);
        // Only a search without its text asks for one.
        EXPECT_EQ(parsed->request->asksForText,
                  c.method == u"SearchMeetingNotes" && c.callArguments.value(0).toString().isEmpty());
    }
    // Anything else starts the app.
    EXPECT_FALSE(AutomationCli::parse({}));
    EXPECT_FALSE(AutomationCli::parse({QStringLiteral("--toggle-recording")}));
}

TEST_F(AutomationRules, AnswersPrintAsJsonAndAsText)
{
    // `open` has a due date and `done` has none, so both forms of the printed line and of the JSON
    // are covered.
    const QVariantMap open{{QStringLiteral("id"), QStringLiteral("u1/a")},
                           {QStringLiteral("title"), QStringLiteral("Send the slides")},
                           {QStringLiteral("note"), QStringLiteral("From Weekly sync in Brevanto")},
                           {QStringLiteral("isCompleted"), false},
                           {QStringLiteral("dueDate"), QStringLiteral("2026-03-05")}};
    const QVariantMap done{{QStringLiteral("id"), QStringLiteral("u1/b")},
                           {QStringLiteral("title"), QStringLiteral("Book the room")},
                           {QStringLiteral("note"), QStringLiteral("From Brevanto")},
                           {QStringLiteral("isCompleted"), true}};
    const QVariantMap note{{QStringLiteral("id"), QStringLiteral("u1/m")},
                           {QStringLiteral("name"), QStringLiteral("Weekly \"sync\"")},
                           {QStringLiteral("content"), QStringLiteral("S\nx")}};
    struct Case
    {
        QVariant value;
        QByteArray json;
    };
    // An empty list must print as "[]", so that a script reading the output still gets an array. A
    // missing due date is left out instead of written as null. Keys come out in alphabetical
    // order, which makes comparing bytes reliable.
    const QList<Case> cases{
        {QVariant::fromValue(QList<QVariantMap>{}), "[]"},
        {QVariant::fromValue(QList<QVariantMap>{done}),
         R"([{"id":"u1/b","isCompleted":true,"note":"From Brevanto","title":"Book the room"}])"},
        {open,
         R"({"dueDate":"2026-03-05","id":"u1/a","isCompleted":false,"note":"From Weekly sync in Brevanto","title":"Send the slides"})"},
        {note, R"({"content":"S\nx","id":"u1/m","name":"Weekly \"sync\""})"},
    };
    for (const Case &c : cases) {
        const QJsonValue json = AutomationCli::toJson(c.value);
        // A list becomes a JSON array and a single map an object; QJsonDocument takes either, but
        // through different constructors.
        const QByteArray text = json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact)
                                               : QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
        EXPECT_EQ(text, c.json);
    }

    // An item takes three lines: the mark with the title and any due date, then the note, then the
    // identifier that the "action-item" command accepts. Each ends with a newline, while the
    // sentence for an empty list has none.
    EXPECT_EQ(AutomationCli::readableActionItems({open, done}),
              QStringLiteral("[ ] Send the slides (due 2026-03-05)\n    From Weekly sync in Brevanto\n    u1/a\n"
                             "[x] Book the room\n    From Brevanto\n    u1/b\n"));
    EXPECT_EQ(AutomationCli::readableActionItems({}), QStringLiteral("No action items."));
    // The readable form leaves out the note's content and prints quotes as they are; only the JSON
    // form escapes them.
    EXPECT_EQ(AutomationCli::readableNotes({note}), QStringLiteral("Weekly \"sync\"\n    u1/m\n"));
    EXPECT_EQ(AutomationCli::readableNotes({}), QStringLiteral("No meeting notes found."));
}

// "Found N matching meetings." by each language's plural rules; no table
// falls back to English for want of a form.
TEST_F(AutomationRules, SearchesSayWhatTheyFoundInEveryLanguage)
{
    // Zero has a sentence of its own and doesn't go through the plural forms.
    EXPECT_EQ(MeetingNoteQuery::foundText(0), QStringLiteral("No meeting notes found."));
    EXPECT_EQ(MeetingNoteQuery::foundText(1), QStringLiteral("Found 1 matching meeting."));
    EXPECT_EQ(MeetingNoteQuery::foundText(3), QStringLiteral("Found 3 matching meetings."));
    const QStringList english{QStringLiteral("Found 1 matching meeting."), QStringLiteral("Found 2 matching meetings."),
                              QStringLiteral("Found 5 matching meetings.")};
    // The counts 1, 2 and 5 fall into different plural classes in languages such as Polish and
    // Czech. If a language lacks one of those forms, the English sentence comes back and the
    // comparison with `english` catches it.
    for (const QString &code : L10n::languageCodes()) {
        if (code == u"en")
            continue;
        L10n::shared()->setPreference(code);
        for (int count : {1, 2, 5}) {
            const QString text = MeetingNoteQuery::foundText(count);
            EXPECT_TRUE(text.contains(QString::number(count))) << code.toStdString() << ": " << text.toStdString();
            EXPECT_FALSE(english.contains(text)) << code.toStdString() << ": " << text.toStdString();
        }
        // The question asked when a search has no text needs a translation in each language as
        // well.
        EXPECT_NE(localized(u"What meeting notes are you looking for?"), u"What meeting notes are you looking for?")
            << code.toStdString();
    }
    // The forms that differ by count.
    L10n::shared()->setPreference(QStringLiteral("pl"));
    // Polish has one form for 2 and another for 5, and both the adjective and the noun change.
    EXPECT_EQ(MeetingNoteQuery::foundText(2), QStringLiteral("Znaleziono 2 pasujące spotkania."));
    EXPECT_EQ(MeetingNoteQuery::foundText(5), QStringLiteral("Znaleziono 5 pasujących spotkań."));
    L10n::shared()->setPreference(QStringLiteral("cs"));
    // Czech uses separate forms for 1, for 2 to 4, and for 5 and above; the verb changes along
    // with the noun.
    EXPECT_EQ(MeetingNoteQuery::foundText(1), QStringLiteral("Nalezena 1 odpovídající schůzka."));
    EXPECT_EQ(MeetingNoteQuery::foundText(3), QStringLiteral("Nalezeny 3 odpovídající schůzky."));
    EXPECT_EQ(MeetingNoteQuery::foundText(7), QStringLiteral("Nalezeno 7 odpovídajících schůzek."));
    // Leaves the shared setting in English for tests outside this fixture that may run later in
    // the same process.
    L10n::shared()->setPreference(QStringLiteral("en"));
}

// No value means that the desktop's search shouldn't be passed on at all, which differs from a
// search that finds nothing.
TEST_F(AutomationRules, DesktopSearchesAskOnlyForUsefulTexts)
{
    EXPECT_EQ(desktopSearchText({QStringLiteral("bu")}), std::nullopt);
    // Terms are trimmed and joined with one space, so the blanks around "review" don't end up in
    // the search text.
    EXPECT_EQ(desktopSearchText({QStringLiteral("budget"), QStringLiteral(" review ")}),
              QStringLiteral("budget review"));
    // Very long texts are refused whole, not cut to a permitted length.
    EXPECT_EQ(desktopSearchText({QString(201, u'x')}), std::nullopt);
}

}
