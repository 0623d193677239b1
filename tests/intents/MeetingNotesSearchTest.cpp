#include <QJsonArray>
#include <gtest/gtest.h>

#include "StandinNotes.h"
#include "StandinService.h"
#include "intents/AutomationFailure.h"
#include "intents/MeetingNotesSearch.h"
#include "service/APIClient.h"
#include "service/L10n.h"
#include "support/MemoryTokenStore.h"
#include "support/TaskOutcome.h"

namespace {

using Report = StandinNotes::Report;

// The search against the stand-in, with a client signed in as u1.
class MeetingNotesSearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L10n::shared()->setPreference(QStringLiteral("en"));
        ASSERT_TRUE(standin.listen());
        standin.addUser({.id = "u1", .email = "ada@example.com", .username = "ada", .displayName = "Ada"});
        standin.addUser({.id = "u2", .email = "bob@example.com", .username = {}, .displayName = "Bob"});
        client = std::make_unique<APIClient>(standin.baseURL(), std::make_shared<MemoryTokenStore>());
        client->applyAuth(AuthResponse::fromJson(standin.signIn(QStringLiteral("u1"))));
    }

    // Waits for the task before returning, so the local search object and the text outlive the
    // coroutine that uses them. Each call gets a fresh search; only the client carries over.
    TaskOutcome<QList<MeetingNote>> search(const QString &text)
    {
        MeetingNotesSearch search(*client);
        return awaitTask(search.search(text));
    }

    // Looks up notes by identifiers of the form account/meeting, such as u1/ followed by a meeting
    // id, with the same lifetime rule as search().
    TaskOutcome<QList<MeetingNote>> notesFor(const QStringList &identifiers)
    {
        MeetingNotesSearch search(*client);
        return awaitTask(search.notes(identifiers));
    }

    static QStringList titles(const QList<MeetingNote> &notes)
    {
        QStringList titles;
        for (const MeetingNote &note : notes)
            titles.append(note.title);
        return titles;
    }

    // Gives nullopt both for success and for an error of another type, so comparing the result
    // with a Kind fails in either case.
    static std::optional<AutomationFailure::Kind> failureOf(const TaskOutcome<QList<MeetingNote>> &outcome)
    {
        const auto failure = outcome.errorAs<AutomationFailure>();
        return failure ? std::optional(failure->kind()) : std::nullopt;
    }

    // Answers the search with these ids, whole-meeting matches and passages.
    void answerSearchWith(const QStringList &meetings, const QStringList &passages)
    {
        QJsonArray meetingArray, passageArray;
        for (const QString &id : meetings)
            meetingArray.append(QJsonObject{{QStringLiteral("id"), id}});
        for (const QString &id : passages)
            passageArray.append(QJsonObject{{QStringLiteral("meetingId"), id}});
        // The answer is stored for the account, not for a text, so u1 gets it whatever is searched
        // for.
        notes().searchAnswers.insert(QStringLiteral("u1"), QJsonObject{{QStringLiteral("meetings"), meetingArray},
                                                                       {QStringLiteral("passages"), passageArray}});
    }

    StandinNotes &notes() { return standin.part<StandinNotes>(); }

    // Declared before the client so that it is destroyed after it.
    StandinService standin;
    std::unique_ptr<APIClient> client;
};

TEST_F(MeetingNotesSearchTest, NotesJoinFinishedReportsAndTheTranscript)
{
    const QString id = notes().add(
        QStringLiteral("u1"), QStringLiteral("Weekly sync"),
        {QStringLiteral("Hello all"), QStringLiteral("The budget is fine")},
        {Report{QStringLiteral("Summary"), QStringLiteral("ready"), QStringLiteral("All good")},
         Report{QStringLiteral("Draft"), QStringLiteral("generating"), QStringLiteral("x")},
         Report{QStringLiteral("Stale"), QStringLiteral("failed"), QStringLiteral("old"), QStringLiteral("ready")},
         Report{QStringLiteral("Empty"), QStringLiteral("ready"), QString()},
         Report{QStringLiteral("Decisions"), QStringLiteral("ready"), QStringLiteral("Ship it")}});
    notes().add(QStringLiteral("u1"), QStringLiteral("Silent meeting"));

    // The padding is trimmed before sending, which the q=budget check below confirms.
    const auto outcome = search(QStringLiteral("  budget \n"));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText();
    ASSERT_EQ(outcome.value->size(), 1);
    const MeetingNote &note = outcome.value->first();
    EXPECT_EQ(note.accountId, QStringLiteral("u1"));
    EXPECT_EQ(note.meetingId, id);
    // Each report gives its title and text, a blank line parts the blocks, and the transcript
    // lines come last. Draft, Stale and Empty add nothing, not even a heading.
    EXPECT_EQ(note.content, QStringLiteral("Summary\nAll good\n\nDecisions\nShip it\n\nHello all\nThe budget is fine"));
    EXPECT_EQ(standin.requests("GET", QStringLiteral("/v1/search")).first().rawQuery, QByteArray("q=budget"));
    // Reports listed as unfinished are never asked for.
    EXPECT_EQ(standin.count("GET", QStringLiteral("/v1/meetings/:id/reports/:reportId")), 4);

    // A meeting with neither reports nor transcript is still a result, with empty content.
    const auto silent = search(QStringLiteral("silent"));
    ASSERT_TRUE(silent.ok());
    EXPECT_EQ(silent.value->first().content, QString());
}

TEST_F(MeetingNotesSearchTest, MeetingsComeOnceWholeMatchesFirstAtMostFive)
{
    QStringList ids;
    for (int i = 1; i <= 7; ++i)
        ids.append(notes().add(QStringLiteral("u1"), QStringLiteral("M%1").arg(i)));
    // Whole matches give M3, M1. The passages then add M2, M4 and M5, since M1 and M3 are already
    // taken, and the limit of five cuts off M6 and M7.
    answerSearchWith({ids[2], ids[0]}, {ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6]});
    const auto outcome = search(QStringLiteral("m"));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText();
    EXPECT_EQ(titles(*outcome.value), (QStringList{QStringLiteral("M3"), QStringLiteral("M1"), QStringLiteral("M2"),
                                                   QStringLiteral("M4"), QStringLiteral("M5")}));
    // The limit applies before reading: M6 and M7 are never fetched.
    EXPECT_EQ(standin.count("GET", QStringLiteral("/v1/meetings/:id")), 5);
}

TEST_F(MeetingNotesSearchTest, ABlankTextListsTheLatestFiveMeetings)
{
    for (int i = 1; i <= 6; ++i)
        notes().add(QStringLiteral("u1"), QStringLiteral("M%1").arg(i));
    const auto outcome = search(QStringLiteral(" \n\t"));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText();
    EXPECT_EQ(outcome.value->size(), 5);
    // A blank text skips the search endpoint and uses the meeting list, with the limit passed to
    // the service.
    EXPECT_EQ(standin.count("GET", QStringLiteral("/v1/search")), 0);
    EXPECT_EQ(standin.requests("GET", QStringLiteral("/v1/meetings")).first().rawQuery, QByteArray("limit=5"));
}

TEST_F(MeetingNotesSearchTest, TextsLongerThan200UnitsAreRefusedBeforeAnythingIsSent)
{
    notes().add(QStringLiteral("u1"), QStringLiteral("x"));
    // The length is measured after trimming: 204 units with the spaces, 200 without, which is just
    // allowed.
    EXPECT_TRUE(search(QStringLiteral("  ") + QString(200, u'x') + QStringLiteral("  ")).ok());
    // The accepted search above sent requests; clearing them lets the last check prove that the
    // refused ones sent none.
    standin.clearLog();
    // A character outside the basic plane counts twice.
    EXPECT_EQ(failureOf(search(QString(199, u'x') + QStringLiteral("😀"))), AutomationFailure::Kind::queryTooLong);
    EXPECT_EQ(failureOf(search(QString(201, u'x'))), AutomationFailure::Kind::queryTooLong);
    EXPECT_TRUE(standin.requests().isEmpty());
}

TEST_F(MeetingNotesSearchTest, GoneOrUnreadableMeetingsAreLeftOutAndOtherFailuresEndTheSearch)
{
    const QString a = notes().add(QStringLiteral("u1"), QStringLiteral("A"));
    const QString gone = notes().add(QStringLiteral("u1"), QStringLiteral("Gone"));
    const QString unshared = notes().add(QStringLiteral("u1"), QStringLiteral("Unshared report"), {},
                                         {Report{QStringLiteral("S"), QStringLiteral("ready"), QStringLiteral("x")}});
    const QString garbled = notes().add(QStringLiteral("u1"), QStringLiteral("Garbled"));
    const QString e = notes().add(QStringLiteral("u1"), QStringLiteral("E"));
    // Three of the five fail in different ways: a 404 for the meeting, a 403 for its report, and a
    // reply whose id is a number. One unreadable report drops its whole meeting, not just that
    // report.
    answerSearchWith({a, gone, unshared, garbled, e}, {});
    standin.addFault(
        StandinFault::failWith("GET", QStringLiteral("/v1/meetings/") + gone, 404, QStringLiteral("not_found")));
    standin.addFault(StandinFault::failWith("GET",
                                            QStringLiteral("/v1/meetings/") + unshared + QStringLiteral("/reports/*"),
                                            403, QStringLiteral("forbidden")));
    standin.addFault(StandinFault::failWithBody("GET", QStringLiteral("/v1/meetings/") + garbled, 200, R"({"id":1})"));

    const auto outcome = search(QStringLiteral("anything"));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText();
    EXPECT_EQ(titles(*outcome.value), (QStringList{QStringLiteral("A"), QStringLiteral("E")}));

    // A 500 says nothing about this one meeting, so it fails the search instead of shortening the
    // list, even though A could be read.
    standin.addFault(StandinFault::failWith("GET", QStringLiteral("/v1/meetings/") + e, 500));
    const auto failed = search(QStringLiteral("anything"));
    ASSERT_TRUE(failed.errorAs<APIError>());
    EXPECT_EQ(failed.errorAs<APIError>()->status(), 500);
}

TEST_F(MeetingNotesSearchTest, MeetingIdsFromTheServiceStayOneSegmentOfTheAddress)
{
    const QString odd = notes().add(QStringLiteral("u1"), QStringLiteral("Odd id"), {}, {}, QStringLiteral("a/b?c"));
    // Percent-encoding leaves dots alone, so ".." would still climb a level in the address; no
    // request is made for it. The other two have their slashes and question mark encoded and stay
    // a single segment.
    answerSearchWith({QStringLiteral(".."), QStringLiteral("../../v1/auth/logout"), odd}, {});
    const auto outcome = search(QStringLiteral("anything"));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText();
    EXPECT_EQ(titles(*outcome.value), QStringList{QStringLiteral("Odd id")});
    EXPECT_EQ(outcome.value->first().meetingId, odd);
    QList<QByteArray> paths;
    for (const auto &request : standin.requests())
        paths.append(request.rawPath);
    EXPECT_EQ(paths, (QList<QByteArray>{"/v1/auth/me", "/v1/search", "/v1/meetings/..%2F..%2Fv1%2Fauth%2Flogout",
                                        "/v1/meetings/a%2Fb%3Fc"}));
}

TEST_F(MeetingNotesSearchTest, IdentifiersResolveOnlyForTheirAccountEachOnceAtMostTwentyACall)
{
    const QString a = notes().add(QStringLiteral("u1"), QStringLiteral("A"));
    const QString b = notes().add(QStringLiteral("u1"), QStringLiteral("B"));
    const QString own = QStringLiteral("u1/");

    // Results follow the order asked for: B, then A. The second B is a repeat, the u2 entry
    // belongs to another account, and u1/mine names no meeting added here.
    const auto resolved = notesFor({own + b, QStringLiteral("u2/") + a, own + a, own + b, QStringLiteral("u1/mine")});
    ASSERT_TRUE(resolved.ok()) << resolved.errorText();
    EXPECT_EQ(titles(*resolved.value), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));

    standin.clearLog();
    const auto foreign = notesFor({QStringLiteral("u2/") + a});
    ASSERT_TRUE(foreign.ok());
    EXPECT_TRUE(foreign.value->isEmpty());
    ASSERT_EQ(standin.requests().size(), 1); // only who is signed in
    EXPECT_EQ(standin.requests().first().path(), QStringLiteral("/v1/auth/me"));

    standin.clearLog();
    EXPECT_TRUE(notesFor({}).value->isEmpty());
    // The limit counts identifiers as given, before repeats are removed: 21 copies of one id are
    // refused, 20 are accepted.
    EXPECT_EQ(failureOf(notesFor(QStringList(21, own + a))), AutomationFailure::Kind::tooManyIds);
    EXPECT_TRUE(notesFor(QStringList(20, own + a)).ok());
    // Only the call with 20 reached the service; the empty and the oversized lists ended before
    // asking who is signed in.
    EXPECT_EQ(standin.count("GET", QStringLiteral("/v1/auth/me")), 1);
}

TEST_F(MeetingNotesSearchTest, NobodySignedInFailsWithTheClientsOwnError)
{
    // Logging out may itself send requests, so the log is cleared afterwards.
    awaitTask(client->logout());
    standin.clearLog();
    const auto outcome = search(QStringLiteral("budget"));
    ASSERT_TRUE(outcome.errorAs<APIError>());
    EXPECT_EQ(outcome.errorAs<APIError>()->code(), QStringLiteral("signed_out"));
    EXPECT_EQ(standin.count("GET", QStringLiteral("/v1/auth/me")), 0);
}

TEST_F(MeetingNotesSearchTest, ASignInAsSomeoneElseWhileMeetingsAreReadFailsTheSearch)
{
    const QString first = notes().add(QStringLiteral("u1"), QStringLiteral("Budget A"));
    const QString second = notes().add(QStringLiteral("u1"), QStringLiteral("Budget B"));
    notes().add(QStringLiteral("u2"), QStringLiteral("Budget of Bob"));
    // Switches the client to u2 at the moment the first meeting's request arrives, which puts the
    // change in the middle of a running search.
    QObject::connect(&standin, &StandinService::requestReceived, &standin,
                     [&](const QByteArray &, const QString &path) {
                         if (path == QStringLiteral("/v1/meetings/") + first)
                             client->applyAuth(AuthResponse::fromJson(standin.signIn(QStringLiteral("u2"))));
                     });
    const auto outcome = search(QStringLiteral("budget"));
    EXPECT_FALSE(outcome.ok());
    // Either error is accepted, depending on whether the search or the client notices the switch
    // first. What matters is that no notes are returned and the second meeting is not requested
    // under the new account.
    const bool accountChanged = failureOf(outcome) == AutomationFailure::Kind::accountChanged;
    const bool signedOut =
        outcome.errorAs<APIError>() && outcome.errorAs<APIError>()->code() == QStringLiteral("signed_out");
    EXPECT_TRUE(accountChanged || signedOut) << outcome.errorText();
    EXPECT_EQ(standin.count("GET", QStringLiteral("/v1/meetings/") + second), 0);
}

}
