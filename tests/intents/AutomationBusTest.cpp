/*
 * Calls the app's automation from outside, over D-Bus and by running the real program with a verb,
 * and checks the answers, the exit codes and the requests that reached the test service. Tests put
 * data into items() and notes() under an account and start the app with startApp(); it lives in
 * this process, so a wait for a reply has to keep the event loop turning. Ids given to callers
 * carry their account, as in "u1/<id>", while the service sees the bare id. The fixture's shared
 * parts, standin, browser, presence and peers, are both the controls and the evidence.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "AutomationFixture.h"
#include "intents/DesktopSearchProviders.h"

namespace {

using Report = StandinNotes::Report;

// What one finished program run left behind.
struct CliRun
{
    // Stays -1 for a crash. A normal exit gives 0 to 255 on Unix, so a crash cannot pass for one
    // of the program's own failure codes, 1 or 2.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program in English, typing `input`; the app's side keeps answering
// in this process meanwhile.
CliRun runProgram(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    // The child keeps this process's environment, with the session bus address in it, and LANGUAGE
    // alone is replaced, since the tests compare English text.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Without input the pipe stays open and silent, so a program that tried to read from it would
    // hang until the time limit below.
    if (!input.isEmpty())
        process.write(input);
    // waitForFinished() would block the event loop: the program would wait for the app, and the
    // app could not answer. EXPECT is used because a fatal assertion cannot return from a function
    // with a result; a program still running after 30 seconds is killed when process goes out of
    // scope.
    const bool ended = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000);
    EXPECT_TRUE(ended) << arguments.join(u' ').toStdString();
    CliRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The real program with a verb, as a user runs it from a script.
CliRun runCli(const QStringList &arguments)
{
    return runProgram(QStringLiteral(BREVANTO_EXECUTABLE), arguments);
}

// The same in a terminal (a pseudo-terminal made by script(1)), typing `input`.
CliRun runCliOnTerminal(const QString &verb, const QByteArray &input)
{
    // With -e script passes on the program's own exit code, which the caller checks, and /dev/null
    // takes the recording of the session. The verb becomes part of a shell command, so it must not
    // need quoting. A terminal has one output, so out holds the error text too, with line ends as
    // \r\n.
    return runProgram(
        QStringLiteral("script"),
        {QStringLiteral("-qec"), QStringLiteral(BREVANTO_EXECUTABLE " ") + verb, QStringLiteral("/dev/null")}, input);
}

// The service's bare id; callers put the account and a slash in front to get the id the app uses.
QString itemId(const QJsonObject &item)
{
    return item.value(QStringLiteral("id")).toString();
}

TEST_F(AutomationTest, TheCommandLineListsAndCompletesAnActionItem)
{
    // add() returns a reference to the stored item, so the insert below changes what the service
    // will send. The reference is read again near the end of the test and has to stay valid
    // through the later additions.
    QJsonObject &slides = items().add(QStringLiteral("u1"), QStringLiteral("Send the slides"));
    slides.insert(QStringLiteral("dueDate"), QStringLiteral("2026-03-05"));
    const QString slidesId = itemId(slides);
    QJsonObject &room = items().add(QStringLiteral("u1"), QStringLiteral("Book the room"));
    room.insert(QStringLiteral("completedAt"), QStringLiteral("2026-03-01T10:00:00Z"));
    items().add(QStringLiteral("u2"), QStringLiteral("Bob's task"));

    // Runs before startApp(): a verb needs a running app to ask and does not turn to the service
    // by itself, so the request log stays empty.
    const CliRun withoutApp = runCli({QStringLiteral("action-items")});
    EXPECT_EQ(withoutApp.exitCode, 1);
    EXPECT_TRUE(withoutApp.err.contains(QStringLiteral("Brevanto is not running"))) << withoutApp.err.toStdString();
    EXPECT_TRUE(standin.requests().isEmpty());

    startApp();
    const CliRun open = runCli({QStringLiteral("action-items"), QStringLiteral("--open")});
    EXPECT_EQ(open.exitCode, 0) << open.err.toStdString();
    // One item is left of three: the room is already completed and Bob's task belongs to u2. The
    // last line printed is the id that the next command takes.
    EXPECT_EQ(open.out,
              QStringLiteral("[ ] Send the slides (due 2026-03-05)\n    From Weekly sync in Brevanto\n    u1/")
                  + slidesId + u'\n');

    const CliRun complete =
        runCli({QStringLiteral("action-item"), QStringLiteral("u1/") + slidesId, QStringLiteral("--complete")});
    EXPECT_EQ(complete.exitCode, 0) << complete.err.toStdString();
    EXPECT_TRUE(complete.out.startsWith(QStringLiteral("[x] Send the slides"))) << complete.out.toStdString();
    // The change arrives as a single PATCH whose path has lost the "u1/" and whose body names
    // nothing but the changed field, so the title and the due date are not sent back.
    const auto patches = standin.requests("PATCH", QStringLiteral("/v1/action-items/:id"));
    ASSERT_EQ(patches.size(), 1);
    EXPECT_EQ(patches.first().path(), QStringLiteral("/v1/action-items/") + slidesId);
    EXPECT_EQ(QJsonDocument::fromJson(patches.first().body).object(),
              (QJsonObject{{QStringLiteral("completed"), true}}));

    const CliRun done = runCli({QStringLiteral("action-items"), QStringLiteral("--done"), QStringLiteral("--json")});
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    const QJsonArray doneItems = QJsonDocument::fromJson(done.out.toUtf8()).array();
    // The slides completed just now and the room that was done from the start.
    ASSERT_EQ(doneItems.size(), 2);
    EXPECT_EQ(doneItems[0].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("u1/") + slidesId);
    EXPECT_TRUE(doneItems[0].toObject().value(QStringLiteral("isCompleted")).toBool());
    // The link leads to the item's meeting, so it is built from meetingId and not from the item's
    // own id.
    EXPECT_EQ(doneItems[0].toObject().value(QStringLiteral("url")).toString(),
              QStringLiteral("https://app.example.test/web/meetings/")
                  + slides.value(QStringLiteral("meetingId")).toString());

    // By id a done item is still found; matching looks at open items only.
    const QString slidesIdentifier = QStringLiteral("u1/") + slidesId;
    // "u1/mine" names no item and is left out without spoiling the rest of the list. The same kind
    // of id is an error when it is the one item to change.
    EXPECT_EQ(idsOf(maps(automationCall(QStringLiteral("FindActionItems"),
                                        {QStringList{QStringLiteral("u1/mine"), slidesIdentifier}}))),
              QStringList{slidesIdentifier});
    // Added while the app is running and found by the very next call. "CAFE" matches "café", so
    // neither case nor accents count.
    items().add(QStringLiteral("u1"), QStringLiteral("Order café supplies"));
    const QList<QVariantMap> matching =
        maps(automationCall(QStringLiteral("MatchActionItems"), {QStringLiteral("CAFE")}));
    ASSERT_EQ(matching.size(), 1);
    EXPECT_EQ(matching[0].value(QStringLiteral("title")).toString(), QStringLiteral("Order café supplies"));
    EXPECT_TRUE(maps(automationCall(QStringLiteral("MatchActionItems"), {QStringLiteral("slides")})).isEmpty());
    // A blank text filters nothing. One open item remains, the café supplies, because the slides
    // and the room are both done.
    EXPECT_EQ(maps(automationCall(QStringLiteral("MatchActionItems"), {QStringLiteral("  ")})).size(), 1);

    // A refusal of the app reaches the terminal as its text and a failing exit.
    const CliRun foreign = runCli({QStringLiteral("action-item"), QStringLiteral("u2/") + slidesId,
                                   QStringLiteral("--title"), QStringLiteral("Hijacked")});
    // The id joins the account u2 to an item of u1. The account part alone is enough for the
    // refusal, since u1 is signed in.
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_TRUE(foreign.err.contains(QStringLiteral("Your account changed. Please search again.")));
    // Exit code 2 stands for arguments the program cannot use, here "x" as an id and "soon" as a
    // date, as opposed to 1 for a refusal by the app.
    EXPECT_EQ(
        runCli({QStringLiteral("action-item"), QStringLiteral("x"), QStringLiteral("--due"), QStringLiteral("soon")})
            .exitCode,
        2);
}

// A title from the service (an invitation's, say) must not drive the terminal:
// no clipboard write (OSC 52), no new window title, no escape at all.
TEST_F(AutomationTest, TheCommandLineShowsNoControlCharactersOfTheService)
{
    // Holds seven control characters: ESC and BEL twice each, the one-character CSI U+009B, and a
    // CR and LF that could fake a new line of output.
    const QString hostile = QStringLiteral("Plan\x1b]52;c;ZXZpbA==\x07\x1b]0;pwned\x07\u009b2J\r\nok");
    items().add(QStringLiteral("u1"), hostile);
    // The same title goes through the notes verb as well, which prints by another route than the
    // action items.
    notes().add(QStringLiteral("u1"), hostile, {QStringLiteral("plan")});
    startApp();

    const CliRun listed = runCli({QStringLiteral("action-items")});
    const CliRun found = runCli({QStringLiteral("notes"), QStringLiteral("plan")});
    for (const CliRun &run : {listed, found}) {
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // Each control character is replaced by one U+FFFD, seven in all, and the printable
        // remains of the sequences stay visible as harmless text.
        const QString shown =
            QStringLiteral("Plan\ufffd]52;c;ZXZpbA==\ufffd\ufffd]0;pwned\ufffd\ufffd2J\ufffd\ufffdok");
        EXPECT_TRUE(run.out.contains(shown)) << run.out.toStdString();
        // Beyond the expected text, the whole output is checked: apart from the newline, nothing
        // below 0x20 and nothing from 0x7f to 0x9f, which covers DEL and the C1 controls.
        for (const QChar c : run.out)
            EXPECT_TRUE(c == u'\n' || (c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() > 0x9f)))
                << "control character " << int(c.unicode());
    }
    // JSON keeps the text as it is, escaped.
    const CliRun json = runCli({QStringLiteral("action-items"), QStringLiteral("--json")});
    // Parsing gives back the exact title, so a script loses nothing, while the raw output has no
    // ESC because JSON writes characters below 0x20 as escapes.
    EXPECT_EQ(QJsonDocument::fromJson(json.out.toUtf8()).array().at(0)[QStringLiteral("title")].toString(), hostile);
    EXPECT_FALSE(json.out.contains(QChar(0x1b)));
}

TEST_F(AutomationTest, ASearchFindsNotesWithTheirReportsAndTranscript)
{
    // "budget" stands only in the transcript here and only in the title of the next note, so
    // finding both shows that the search covers both. Bob's note would match too, but belongs to
    // another account.
    const QString weekly =
        notes().add(QStringLiteral("u1"), QStringLiteral("Weekly sync"),
                    {QStringLiteral("Hello all"), QStringLiteral("The budget is fine")},
                    {Report{QStringLiteral("Summary"), QStringLiteral("ready"), QStringLiteral("All good")}});
    const QString review =
        notes().add(QStringLiteral("u1"), QStringLiteral("Budget review"), {QStringLiteral("Numbers")});
    notes().add(QStringLiteral("u2"), QStringLiteral("Budget of Bob"));
    startApp();

    const QDBusMessage reply = automationCall(QStringLiteral("SearchMeetingNotes"), {QStringLiteral("budget")});
    // Asserted first, with the error's text, because the arguments of an error reply would only
    // produce confusing failures further down.
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QList<QVariantMap> found = maps(reply);
    // The order is checked too: the review comes before the weekly sync, and the command line
    // below has to keep that order.
    EXPECT_EQ(idsOf(found), (QStringList{QStringLiteral("u1/") + review, QStringLiteral("u1/") + weekly}));
    // The second value of the reply is a sentence ready to be shown. It has its own form for no
    // result, and for one ("1 matching meeting"), as the terminal run below shows.
    EXPECT_EQ(reply.arguments().value(1).toString(), QStringLiteral("Found 2 matching meetings."));
    EXPECT_EQ(
        automationCall(QStringLiteral("SearchMeetingNotes"), {QStringLiteral("nothing like it")}).arguments().value(1),
        QStringLiteral("No meeting notes found."));
    EXPECT_EQ(found[1].value(QStringLiteral("name")).toString(), QStringLiteral("Weekly sync"));
    // Reports come first, each as its title and then its text; a blank line separates them from
    // the transcript's lines.
    EXPECT_EQ(found[1].value(QStringLiteral("content")).toString(),
              QStringLiteral("Summary\nAll good\n\nHello all\nThe budget is fine"));
    EXPECT_EQ(found[1].value(QStringLiteral("folder")).toString(), QStringLiteral("u1/meetings"));

    // Read back by id, and opened in the web app.
    const QDBusMessage again =
        automationCall(QStringLiteral("MeetingNotes"), {QStringList{QStringLiteral("u1/") + weekly}});
    EXPECT_EQ(idsOf(maps(again)), QStringList{QStringLiteral("u1/") + weekly});
    const QDBusMessage opened = automationCall(QStringLiteral("OpenMeetingNotes"), {QStringLiteral("u1/") + weekly});
    ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
    // The web address takes the bare meeting id, without the "u1/" that the caller passed.
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://app.example.test/web/meetings/") + weekly)});

    // The account and its folder.
    const QVariantMap account = qdbus_cast<QVariantMap>(automationCall(QStringLiteral("Account")).arguments().value(0));
    EXPECT_EQ(account.value(QStringLiteral("id")).toString(), QStringLiteral("u1"));
    EXPECT_EQ(account.value(QStringLiteral("name")).toString(), QStringLiteral("Brevanto"));
    EXPECT_EQ(account.value(QStringLiteral("folderName")).toString(), QStringLiteral("Meetings"));
    // The folder of u2 is dropped without an error and the one of the signed-in account remains.
    // Accounts are resolved the same way below.
    EXPECT_EQ(idsOf(maps(automationCall(QStringLiteral("ResolveNoteFolders"),
                                        {QStringList{QStringLiteral("u2/meetings"), QStringLiteral("u1/meetings")}}))),
              QStringList{QStringLiteral("u1/meetings")});
    EXPECT_TRUE(maps(automationCall(QStringLiteral("ResolveAccounts"), {QStringList{QStringLiteral("u2")}})).isEmpty());

    // On the command line: the count, then the notes; without a text it asks
    // for one on a terminal, and says so when there is none to ask on.
    const CliRun search = runCli({QStringLiteral("notes"), QStringLiteral("budget")});
    EXPECT_EQ(search.exitCode, 0) << search.err.toStdString();
    EXPECT_TRUE(search.out.startsWith(QStringLiteral("Found 2 matching meetings.\nBudget review")))
        << search.out.toStdString();
    const CliRun unasked = runCli({QStringLiteral("notes")});
    // Standard input is a pipe here, so the program does not wait for typing: the question goes to
    // the error output and the run counts as a wrong call.
    EXPECT_EQ(unasked.exitCode, 2);
    EXPECT_EQ(unasked.err, QStringLiteral("What meeting notes are you looking for?\n"));
    const CliRun asked = runCliOnTerminal(QStringLiteral("notes"), "weekly\n");
    EXPECT_EQ(asked.exitCode, 0) << asked.out.toStdString();
    EXPECT_TRUE(asked.out.contains(QStringLiteral("What meeting notes are you looking for?")))
        << asked.out.toStdString();
    // The terminal turns each newline into \r\n. The text is searched for rather than expected at
    // the start, since the question comes before it.
    EXPECT_TRUE(asked.out.contains(QStringLiteral("Found 1 matching meeting.\r\nWeekly sync")))
        << asked.out.toStdString();

    // One character over the limit of 200. The error has a name of its own, so a caller can tell
    // it from other failures without reading the text.
    const QDBusMessage tooLong = automationCall(QStringLiteral("SearchMeetingNotes"), {QString(201, u'x')});
    EXPECT_EQ(tooLong.errorName(), QStringLiteral("digital.ozr.brevanto.Automation.Error.QueryTooLong"));
    EXPECT_EQ(tooLong.errorMessage(), QStringLiteral("Use 200 characters or fewer for your meeting search."));
}

// Looking up another account's ids finds nothing, while changing or opening them is an error, so a
// caller cannot take a refused change for a successful one.
TEST_F(AutomationTest, IdsOfAnotherAccountAreRefusedAfterASignInAsSomeoneElse)
{
    const QJsonObject &item = items().add(QStringLiteral("u1"), QStringLiteral("Send the slides"));
    const QString itemIdentifier = QStringLiteral("u1/") + itemId(item);
    const QString noteIdentifier =
        QStringLiteral("u1/") + notes().add(QStringLiteral("u1"), QStringLiteral("Weekly sync"));
    startApp();
    // Shows that the id works while u1 is signed in; otherwise the empty answers below could have
    // another cause.
    EXPECT_EQ(idsOf(maps(automationCall(QStringLiteral("FindActionItems"), {QStringList{itemIdentifier}}))),
              QStringList{itemIdentifier});

    signIn(QStringLiteral("u2"));
    // Forgets the requests made for u1 and by the sign-in, so the check at the end sees just those
    // of the calls below.
    standin.clearLog();
    EXPECT_TRUE(maps(automationCall(QStringLiteral("FindActionItems"), {QStringList{itemIdentifier}})).isEmpty());
    EXPECT_TRUE(maps(automationCall(QStringLiteral("MeetingNotes"), {QStringList{noteIdentifier}})).isEmpty());

    const QDBusMessage update = automationCall(QStringLiteral("UpdateActionItem"),
                                               {itemIdentifier, QVariantMap{{QStringLiteral("completed"), true}}});
    EXPECT_EQ(update.errorName(), QStringLiteral("digital.ozr.brevanto.Automation.Error.AccountChanged"));
    // With nothing to change the answer is the same; an id never handed out
    // is the caller's mistake.
    EXPECT_EQ(automationCall(QStringLiteral("UpdateActionItem"), {itemIdentifier, QVariantMap{}}).errorName(),
              QStringLiteral("digital.ozr.brevanto.Automation.Error.AccountChanged"));
    // In turn: no account at all, the signed-in account with something that is no item id, an
    // empty account, and a part too many. The last begins with the old account u1 and still gets
    // InvalidArgs instead of AccountChanged, so the form is judged before the account.
    for (const QString &malformed : {QStringLiteral("mine"), QStringLiteral("u2/mine"),
                                     QStringLiteral("/") + itemId(item), itemIdentifier + QStringLiteral("/x")}) {
        const QDBusMessage refused = automationCall(QStringLiteral("UpdateActionItem"), {malformed, QVariantMap{}});
        EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))
            << malformed.toStdString();
        EXPECT_EQ(refused.errorMessage(), QStringLiteral("This is not an action item's id."));
    }
    // Opening answers Unavailable where updating answers AccountChanged; callers have to expect
    // both names.
    EXPECT_EQ(automationCall(QStringLiteral("OpenActionItem"), {itemIdentifier}).errorName(),
              QStringLiteral("digital.ozr.brevanto.Automation.Error.Unavailable"));
    EXPECT_EQ(automationCall(QStringLiteral("OpenMeetingNotes"), {noteIdentifier}).errorName(),
              QStringLiteral("digital.ozr.brevanto.Automation.Error.Unavailable"));

    // Only "who is signed in" reached the service: no item or meeting of either account.
    for (const auto &request : standin.requests())
        EXPECT_EQ(request.path(), QStringLiteral("/v1/auth/me"));
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(AutomationTest, CallersOfAnotherUserAndCallsWhileTheScreenIsLockedAreRefused)
{
    // Has to be set before startApp(), which hands it to the app. It is shared, so changing uid
    // later changes what the running app learns about its caller.
    peers = std::make_shared<FakePeerCredentials>();
    peers->uid = uint(::getuid()) + 1;
    startApp();

    const QDBusMessage foreign = automationCall(QStringLiteral("Account"));
    EXPECT_EQ(foreign.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    // The app asks about the caller's unique bus name, which the bus daemon assigns, and for this
    // one call it asks once.
    EXPECT_EQ(peers->asked, QStringList{callerBus.baseService()});
    peers->uid.reset(); // the daemon could not say
    EXPECT_EQ(automationCall(QStringLiteral("ActionItems"), {QStringLiteral("all")}).errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    // The desktop search objects stand behind the same check as the automation interface, so they
    // are no way around it.
    EXPECT_EQ(call(GnomeSearchProvider::objectPath, QStringLiteral("org.gnome.Shell.SearchProvider2"),
                   QStringLiteral("GetInitialResultSet"), {QStringList{QStringLiteral("budget")}})
                  .errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));

    // The caller is the right user again, which leaves the locked screen as the one reason for the
    // next refusal.
    peers->uid = uint(::getuid());
    presence.locked = true;
    const QDBusMessage locked = automationCall(QStringLiteral("Account"));
    EXPECT_EQ(locked.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    // Covers all four refused calls so far: each was turned away before anything was asked of the
    // service.
    EXPECT_TRUE(standin.requests().isEmpty());

    presence.locked = false;
    // The lock is read anew for each call, so unlocking helps at once without a restart. It also
    // shows that the refusals above were not caused by a broken setup.
    const QDBusMessage unlocked = automationCall(QStringLiteral("Account"));
    ASSERT_EQ(unlocked.type(), QDBusMessage::ReplyMessage) << unlocked.errorMessage().toStdString();
}

// The service answers late; the screen locks while the call waits for it.
TEST_F(AutomationTest, ACallBegunBeforeTheLockGetsNoContentAfterIt)
{
    items().add(QStringLiteral("u1"), QStringLiteral("Send the slides"));
    startApp();
    // The delay of 1.5 seconds holds the answer back long enough for the screen to lock in
    // between.
    standin.addFault(StandinFault::slow("GET", QStringLiteral("/v1/action-items"), std::chrono::milliseconds(1500)));

    QDBusMessage message = QDBusMessage::createMethodCall(appName, Automation::objectPath, Automation::interfaceName,
                                                          QStringLiteral("ActionItems"));
    message.setArguments({QStringLiteral("all")});
    // A blocking call would stop this process's events, and with them the app that has to answer.
    QDBusPendingCall pending = callerBus.asyncCall(message, 20000);
    QDBusPendingCallWatcher watcher(pending);
    // Once the request is in the log, the call has passed the check made at its start. Locking any
    // earlier would test just that first check, as the test before this one does.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto &request : standin.requests())
                if (request.path() == QLatin1String("/v1/action-items"))
                    return true;
            return false;
        },
        10000));
    presence.locked = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 20000));
    const QDBusMessage reply = pending.reply();
    // The answer from the service was on its way, so this refusal comes from a second look at the
    // lock before the reply. Its text must not carry the item's title either.
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_FALSE(reply.errorMessage().contains(QStringLiteral("slides")));
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
}

TEST_F(AutomationTest, TheDesktopSearchesAnswerWithTheNotesIds)
{
    // Both notes match "budget", this one by its transcript and the next by its title, but
    // "review" occurs in the second alone.
    const QString weekly = notes().add(QStringLiteral("u1"), QStringLiteral("Weekly sync"), {QStringLiteral("budget")});
    const QString review = notes().add(QStringLiteral("u1"), QStringLiteral("Budget review"));
    const QStringList expected{QStringLiteral("u1/") + review, QStringLiteral("u1/") + weekly};
    startApp();

    const QString gnome = QStringLiteral("org.gnome.Shell.SearchProvider2");
    const QDBusMessage initial = call(GnomeSearchProvider::objectPath, gnome, QStringLiteral("GetInitialResultSet"),
                                      {QStringList{QStringLiteral("Budget")}});
    ASSERT_EQ(initial.type(), QDBusMessage::ReplyMessage) << initial.errorMessage().toStdString();
    EXPECT_EQ(initial.arguments().value(0).toStringList(), expected);
    // Narrows an earlier result: of the two ids passed in, the weekly sync falls out because it
    // lacks the word "review".
    const QDBusMessage sub = call(GnomeSearchProvider::objectPath, gnome, QStringLiteral("GetSubsearchResultSet"),
                                  {expected, QStringList{QStringLiteral("budget"), QStringLiteral("review")}});
    EXPECT_EQ(sub.arguments().value(0).toStringList(), QStringList{QStringLiteral("u1/") + review});
    // The descriptions come back in the order of the ids asked for, so metas[0] belongs to
    // expected[0].
    const QList<QVariantMap> metas =
        maps(call(GnomeSearchProvider::objectPath, gnome, QStringLiteral("GetResultMetas"), {expected}));
    ASSERT_EQ(metas.size(), 2);
    EXPECT_EQ(metas[0].value(QStringLiteral("id")).toString(), expected[0]);
    EXPECT_EQ(metas[0].value(QStringLiteral("name")).toString(), QStringLiteral("Budget review"));
    // The timestamp is wrapped as a uint because D-Bus matches a method by its argument types, and
    // a plain int would be sent as another type.
    call(GnomeSearchProvider::objectPath, gnome, QStringLiteral("ActivateResult"),
         {expected[1], QStringList{QStringLiteral("budget")}, QVariant::fromValue(uint(0))});
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://app.example.test/web/meetings/") + weekly)});

    // Clears the log so that the two letters "bu" can be shown to give an empty result without any
    // request: too short a text is not worth a search on each key press.
    standin.clearLog();
    EXPECT_TRUE(call(GnomeSearchProvider::objectPath, gnome, QStringLiteral("GetInitialResultSet"),
                     {QStringList{QStringLiteral("bu")}})
                    .arguments()
                    .value(0)
                    .toStringList()
                    .isEmpty());
    EXPECT_TRUE(standin.requests().isEmpty());

    const QString krunner = QStringLiteral("org.kde.krunner1");
    const QDBusMessage match =
        call(KRunnerRunner::objectPath, krunner, QStringLiteral("Match"), {QStringLiteral("budget")});
    ASSERT_EQ(match.type(), QDBusMessage::ReplyMessage) << match.errorMessage().toStdString();
    const QList<KRunnerMatch> matches = qdbus_cast<QList<KRunnerMatch>>(match.arguments().value(0));
    ASSERT_EQ(matches.size(), 2);
    EXPECT_EQ(matches[0].id, expected[0]);
    EXPECT_EQ(matches[0].text, QStringLiteral("Budget review"));
    // KRunner orders matches by relevance, so the order of the results has to be expressed in
    // falling values and not just in the position in the list.
    EXPECT_GT(matches[0].relevance, matches[1].relevance);
    // The second argument names an action of the match; it is empty for a plain activation. The
    // address opened earlier is still in the browser's list, hence last() below.
    call(KRunnerRunner::objectPath, krunner, QStringLiteral("Run"), {expected[0], QString()});
    EXPECT_EQ(browser.opened.last(), QUrl(QStringLiteral("https://app.example.test/web/meetings/") + review));

    // A failing service shows no results rather than an error in the desktop's search.
    standin.addFault(StandinFault::failWith("GET", QStringLiteral("/v1/search"), 500, {}, {}, -1));
    const QDBusMessage failing =
        call(KRunnerRunner::objectPath, krunner, QStringLiteral("Match"), {QStringLiteral("budget")});
    // A normal reply with an empty list, not an error reply.
    ASSERT_EQ(failing.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(qdbus_cast<QList<KRunnerMatch>>(failing.arguments().value(0)).isEmpty());
}

TEST_F(AutomationTest, TheAppsOwnWiringAnswersOnTheDesktopsBus)
{
    // The real screen-lock reading (no lock service here: unlocked) and the
    // real bus daemon's credentials.
    startApp(true);
    const QDBusMessage reply = automationCall(QStringLiteral("Account"));
    // The caller's connection belongs to this same process, so the daemon reports the same user
    // and the call is let through.
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QVariantMap>(reply.arguments().value(0)).value(QStringLiteral("id")).toString(),
              QStringLiteral("u1"));
}

}
