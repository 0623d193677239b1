#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "StandinActionItems.h"
#include "StandinService.h"
#include "service/APIClient.h"
#include "service/HttpConnection.h"
#include "service/L10n.h"
#include "service/TransportError.h"
#include "support/ManualClock.h"
#include "support/MemoryTokenStore.h"
#include "support/TaskOutcome.h"

using namespace std::chrono_literals;

namespace {

const QString userId = QStringLiteral("user-1");

// The client's own kind of transport, noting every refresh answer (or failure)
// as it reaches the client, so a test can wait for a late one.
QCoro::Task<HttpResponse> noteRefreshes(Transport inner, std::shared_ptr<int> refreshesDone, QNetworkRequest request,
                                        QByteArray method, QByteArray body)
{
    // Read before the call, so the refresh is recognised whichever way the request ends.
    const bool isRefresh = request.url().path() == u"/v1/auth/refresh";
    // The exception is kept rather than rethrown in the handler, so that one increment below
    // serves both answers and failures.
    std::exception_ptr failure;
    HttpResponse answer;
    try {
        answer = co_await inner(request, method, body);
    } catch (...) {
        failure = std::current_exception();
    }
    // The count rises before the result goes back to the client, so a failed refresh also ends a
    // wait in refreshAnswered.
    if (isRefresh)
        ++*refreshesDone;
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

class APIClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The language setting is shared by the whole process, and some tests compare English
        // messages, so each test starts from "en".
        L10n::shared()->setPreference("en");
        ASSERT_TRUE(standin.listen());
        standin.setNow([this] { return clock.wallNow(); });
        StandinService::User ada;
        ada.id = userId;
        ada.email = "ada@example.com";
        ada.username = "ada";
        ada.displayName = "Ada Lovelace";
        standin.addUser(ada);
        store = std::make_shared<MemoryTokenStore>();
        // The lambda is a plain function that hands everything to a coroutine by value. Were it a
        // coroutine itself, its captures would live in the closure, and a call still waiting could
        // outlive them.
        Transport transport = [inner = connectionTransport(&connection),
                               done = refreshesDone](QNetworkRequest request, QByteArray method, QByteArray body) {
            return noteRefreshes(inner, done, std::move(request), std::move(method), std::move(body));
        };
        client = std::make_unique<APIClient>(standin.baseURL(), store, std::move(transport), &clock);
    }

    // Waits until the stand-in has received the n-th refresh since the log was cleared.
    bool refreshArrived(int n = 1)
    {
        // qWaitFor keeps the event loop running while it polls, so the exchange can make progress.
        // It gives up with false after 5 seconds, which callers turn into a failed ASSERT.
        return QTest::qWaitFor([&] { return standin.count("POST", "/v1/auth/refresh") >= n; }, 5000);
    }
    // Waits until n refresh answers in all have reached the client (and it has handled them).
    bool refreshAnswered(int n)
    {
        // This total runs from the start of the test and clearLog does not reset it. Callers
        // therefore note *refreshesDone first and wait for that number plus one.
        return QTest::qWaitFor([&] { return *refreshesDone >= n; }, 5000);
    }

    // Signs in as the stand-in's user; the client believes the access token
    // ends `expiresIn` from now.
    StandinService::Tokens signIn(std::chrono::seconds expiresIn = 3600s)
    {
        const StandinService::Tokens tokens = standin.issueSession(userId);
        AuthResponse answer = AuthResponse::fromJson(standin.authResponse(userId, tokens));
        answer.accessTokenExpiresAt = clock.wallNow().addSecs(expiresIn.count());
        client->applyAuth(answer);
        return tokens;
    }

    // Leaves everything but the path at Endpoint's defaults, which the tests rely on being a GET
    // that carries the session's token.
    static Endpoint get(const QString &path)
    {
        Endpoint endpoint;
        endpoint.path = path;
        return endpoint;
    }

    // The order of these members matters. They are destroyed from last to first, so the client
    // goes before the connection and the clock, to which it was given pointers.
    ManualClock clock{QDateTime::currentDateTimeUtc()};
    StandinService standin;
    HttpConnection connection;
    // Shared with the transport, whose running coroutines each hold a copy of the pointer.
    std::shared_ptr<int> refreshesDone = std::make_shared<int>(0);
    std::shared_ptr<MemoryTokenStore> store;
    std::unique_ptr<APIClient> client;
};

TEST_F(APIClientTest, EndpointBecomesRequest)
{
    struct Case
    {
        const char *name;
        Endpoint endpoint;
        QByteArray rawPath;
        QByteArray rawQuery;
        QByteArray contentType;
        QByteArray body;
    };
    Endpoint withQuery = get("/v1/action-items");
    // The values hold characters with a meaning of their own in a query. A "+" must become %2B,
    // since many servers read a bare one as a space, and a space becomes %20. The empty value
    // still keeps its "empty=".
    withQuery.query = {{"status", "all"}, {"q", "a+b c&d=e/f#g"}, {"cursor", "x/+="}, {"empty", ""}};
    // pathWith encodes each segment by itself, so the "/" in the id becomes %2F and adds no path
    // level, and the "%" becomes %25.
    Endpoint withId = get(Endpoint::pathWith({u"v1", u"action-items", u"a/b+c d%"}));
    withId.method = "DELETE";
    // QJsonObject keeps its keys sorted, so the expected body has "n" before "text" although they
    // are written the other way round here.
    const Endpoint withJson = Endpoint::json("POST", "/v1/feedback", QJsonObject{{"text", "Hi"}, {"n", 1}}, false);

    const Case cases[] = {
        {"plain", get("/v1/settings"), "/v1/settings", "", "", ""},
        {"queryInOrderStrictlyEncoded", withQuery, "/v1/action-items",
         "status=all&q=a%2Bb%20c%26d%3De%2Ff%23g&cursor=x%2F%2B%3D&empty=", "", ""},
        {"idIsOneSegment", withId, "/v1/action-items/a%2Fb%2Bc%20d%25", "", "", ""},
        {"jsonBody", withJson, "/v1/feedback", "", "application/json", R"({"n":1,"text":"Hi"})"},
    };
    // The client was built while the language was "en", so finding "nl" in the header shows that
    // the language is looked up for each request.
    L10n::shared()->setPreference("nl");
    for (Case c : cases) {
        // Without auth no session is needed, and the Authorization header checked below has to
        // stay empty.
        c.endpoint.auth = false;
        // QUrl::hasQuery is also true for a bare "?" at the end, so this catches a stray one on an
        // endpoint that has no query.
        EXPECT_FALSE(client->makeRequest(c.endpoint).url().hasQuery() && c.rawQuery.isEmpty()) << c.name;
        // Cleared for each case, so the size of 1 below means that this send produced exactly one
        // request.
        standin.clearLog();
        awaitTask(client->send(c.endpoint)); // the answer does not matter here
        ASSERT_EQ(standin.requests().size(), 1) << c.name;
        const auto sent = standin.requests().first();
        EXPECT_EQ(sent.method, c.endpoint.method) << c.name;
        EXPECT_EQ(sent.rawPath, c.rawPath) << c.name;
        EXPECT_EQ(sent.rawQuery, c.rawQuery) << c.name;
        EXPECT_EQ(sent.header("Accept"), "application/json") << c.name;
        EXPECT_EQ(sent.header("Accept-Language"), "nl") << c.name;
        EXPECT_EQ(sent.header("Content-Type"), c.contentType) << c.name;
        EXPECT_EQ(sent.header("Authorization"), "") << c.name;
        EXPECT_EQ(sent.body, c.body) << c.name;
    }
    L10n::shared()->setPreference("en");

    // A base address with a path of its own keeps it, with one "/" between.
    APIClient based(QUrl(standin.baseURL().toString() + "/api/"), store);
    EXPECT_EQ(based.makeRequest(get("/v1/settings")).url().toString(),
              standin.baseURL().toString() + "/api/v1/settings");
    // transferTimeout counts in milliseconds, while Endpoint::timeoutSeconds counts in seconds: an
    // endpoint that sets none gets 60 s.
    EXPECT_EQ(based.makeRequest(get("/v1/settings")).transferTimeout(), 60000);

    // Ids that no URL can carry as a segment of their own are refused.
    for (const char *id : {"", ".", ".."})
        EXPECT_THROW(Endpoint::pathWith({u"v1", u"action-items", QString::fromLatin1(id)}), std::invalid_argument)
            << id;
}

// Pins the edge of the margin: with 61 s left the token is still used, with exactly 60 s it is
// already replaced. The clock is not moved in between, so the cases stay one second apart.
TEST_F(APIClientTest, TokenIsRefreshedWhenItEndsWithinSixtySeconds)
{
    struct Case
    {
        std::chrono::seconds expiresIn;
        int refreshes;
    };
    for (const Case c : {Case{61s, 0}, Case{60s, 1}, Case{59s, 1}, Case{-5s, 1}}) {
        const StandinService::Tokens tokens = signIn(c.expiresIn);
        const int before = standin.refreshCount();
        auto outcome = awaitTask(client->settings());
        ASSERT_TRUE(outcome.ok()) << outcome.errorText();
        EXPECT_EQ(standin.refreshCount() - before, c.refreshes) << c.expiresIn.count();
        const QByteArray sent = standin.requests("GET", "/v1/settings").last().header("Authorization");
        // Compares two truths: the header carries the old token exactly when no refresh was
        // expected. At 61 s both sides are true; at 60 s both must be false, so a refresh whose
        // new token went unused would fail here.
        EXPECT_EQ(sent == "Bearer " + tokens.accessToken.toUtf8(), c.refreshes == 0) << c.expiresIn.count();
    }
}

TEST_F(APIClientTest, ConcurrentCallersShareOneRefresh)
{
    const StandinService::Tokens old = signIn(-1s);
    std::vector<QCoro::Task<UserSettings>> calls;
    // A QCoro task starts running when it is created, so all ten calls are under way before the
    // first is awaited. Awaiting each inside this loop would make them take turns and prove
    // nothing about sharing.
    for (int i = 0; i < 10; ++i)
        calls.push_back(client->settings());
    for (auto &call : calls) {
        auto outcome = awaitTask(std::move(call));
        EXPECT_TRUE(outcome.ok()) << outcome.errorText();
    }
    EXPECT_EQ(standin.refreshCount(), 1);
    const auto sent = standin.requests("GET", "/v1/settings");
    ASSERT_EQ(sent.size(), 10);
    // One token is taken as the reference: it must differ from the expired one, and all ten
    // requests must carry it.
    const QByteArray fresh = sent.first().header("Authorization");
    EXPECT_NE(fresh, "Bearer " + old.accessToken.toUtf8());
    for (const auto &request : sent)
        EXPECT_EQ(request.header("Authorization"), fresh);
    // The refresh answer's token was saved for the next run.
    EXPECT_EQ(store->token, old.refreshToken);
}

TEST_F(APIClientTest, OneRetryAfterA401)
{
    QStringList logged;
    // A Qt message handler is a plain function pointer, so the lambda may not capture anything and
    // reaches the local list through this static pointer.
    static QStringList *sink = nullptr;
    sink = &logged;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { sink->append(text); });

    const StandinService::Tokens tokens = signIn();
    // The client still counts on 3600 s, so it sends the old token, gets a 401, refreshes once and
    // repeats the call: two GETs and one refresh.
    standin.expireAccessTokens(); // the service no longer takes the token the client holds
    auto recovered = awaitTask(client->settings());
    EXPECT_TRUE(recovered.ok()) << recovered.errorText();
    EXPECT_EQ(standin.count("GET", "/v1/settings"), 2);
    EXPECT_EQ(standin.refreshCount(), 1);

    // Refused twice: the second answer reaches the caller, and the session stays.
    QSignalSpy signedOut(client.get(), &APIClient::brevantoSignedOut);
    // The last argument makes the fault answer twice, covering both the first attempt and the
    // retry after the refresh. The counts below include the first half of the test: 2 + 2 GETs and
    // 1 + 1 refreshes.
    standin.addFault(StandinFault::failWith("GET", "/v1/settings", 401, "token_expired", "Expired.", 2));
    auto refused = awaitTask(client->settings());
    const auto error = refused.errorAs<APIError>();
    ASSERT_TRUE(error) << refused.errorText();
    EXPECT_EQ(error->status(), 401);
    EXPECT_EQ(error->code(), "token_expired");
    EXPECT_EQ(standin.count("GET", "/v1/settings"), 4);
    EXPECT_EQ(standin.refreshCount(), 2);
    EXPECT_TRUE(client->hasRefreshToken());
    EXPECT_EQ(signedOut.count(), 0);

    // The handler writes to a local list, so it has to be taken out before that list goes away,
    // and before the pointer is set to null.
    qInstallMessageHandler(previous);
    sink = nullptr;
    // Tokens never reach a log.
    EXPECT_FALSE(logged.isEmpty());
    // The list was checked for not being empty, as otherwise this loop would pass without looking
    // at anything. "Bearer" also catches a logged header that carries a refreshed token.
    for (const QString &line : logged) {
        EXPECT_FALSE(line.contains(tokens.accessToken)) << line.toStdString();
        EXPECT_FALSE(line.contains(tokens.refreshToken)) << line.toStdString();
        EXPECT_FALSE(line.contains("Bearer")) << line.toStdString();
    }
}

TEST_F(APIClientTest, SessionChangeDuringACallGivesSignedOut)
{
    signIn();
    // The delay leaves the first call unanswered while the handler below changes the session.
    standin.addFault(StandinFault::slow("GET", "/v1/settings", 200ms));
    // A sign-in as someone else while the answer is on its way.
    QObject::connect(&standin, &StandinService::requestReceived, client.get(),
                     [this](const QByteArray &, const QString &path) {
                         // signIn uses the same user id but issues a new session. That is enough
                         // for the client to drop the answer: it goes by the session a call began
                         // with, not by the user.
                         if (path == "/v1/settings")
                             signIn();
                     });
    auto outcome = awaitTask(client->settings());
    const auto error = outcome.errorAs<APIError>();
    ASSERT_TRUE(error) << outcome.errorText();
    EXPECT_EQ(error->status(), 401);
    EXPECT_EQ(error->code(), "signed_out");
    // The error is made by the client, with status 401 although the service sent none, and its
    // text follows the language set in SetUp.
    EXPECT_EQ(error->message(), "Please sign in again.");
}

TEST_F(APIClientTest, RefusedRefreshes)
{
    struct Case
    {
        const char *name;
        StandinFault fault;
        int status;
        QString code;
        QString notice; // of brevantoSignedOut; none when the session stays
        bool sessionEnds;
    };
    // What decides is the code in the answer, not the status alone. A 401 with the service's own
    // code ends the session, and the caller sees "signed_out" in its place. A 401 without readable
    // JSON could come from something in between, so the session stays, as it does on a 503. A
    // pending deletion ends it too, but keeps its code and passes its message on as the notice.
    const Case cases[] = {
        {"serverCode", StandinFault::failWith("POST", "/v1/auth/refresh", 401, "invalid_refresh_token", "Gone."), 401,
         "signed_out", "", true},
        {"noJsonBody", StandinFault::failWithBody("POST", "/v1/auth/refresh", 401, "<html>nope</html>"), 401, "error",
         "", false},
        {"serverError", StandinFault::failWith("POST", "/v1/auth/refresh", 503, "maintenance", "Later."), 503,
         "maintenance", "", false},
        {"pendingDeletion",
         StandinFault::failWith("POST", "/v1/auth/refresh", 403, "account_pending_deletion",
                                "Your account will be deleted."),
         403, "account_pending_deletion", "Your account will be deleted.", true},
    };
    for (const Case &c : cases) {
        // Each case gets a new session, because the case before may have ended the last one, and a
        // lifetime of 0s forces the refresh that the fault is meant for.
        signIn(0s);
        standin.addFault(c.fault);
        // A new spy per case, so the expected count is 0 or 1 and not a running total.
        QSignalSpy signedOut(client.get(), &APIClient::brevantoSignedOut);
        auto outcome = awaitTask(client->settings());
        const auto error = outcome.errorAs<APIError>();
        ASSERT_TRUE(error) << c.name << ": " << outcome.errorText();
        EXPECT_EQ(error->status(), c.status) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        EXPECT_EQ(client->hasRefreshToken(), !c.sessionEnds) << c.name;
        EXPECT_EQ(signedOut.count(), c.sessionEnds ? 1 : 0) << c.name;
        if (c.sessionEnds) {
            EXPECT_EQ(signedOut.first().first().toString(), c.notice) << c.name;
            EXPECT_FALSE(store->token) << c.name;
        }
    }
}

TEST_F(APIClientTest, AccountPendingDeletionOnACallEndsTheSession)
{
    signIn();
    // A 401 would normally lead to a refresh and a retry. This code is an exception: the refresh
    // count stays 0 and the session ends with the service's message as the notice.
    standin.addFault(StandinFault::failWith("GET", "/v1/settings", 401, "account_pending_deletion", "Deleting soon."));
    QSignalSpy signedOut(client.get(), &APIClient::brevantoSignedOut);
    auto outcome = awaitTask(client->settings());
    ASSERT_TRUE(outcome.errorAs<APIError>());
    EXPECT_EQ(outcome.errorAs<APIError>()->code(), "account_pending_deletion");
    EXPECT_EQ(standin.refreshCount(), 0);
    ASSERT_EQ(signedOut.count(), 1);
    EXPECT_EQ(signedOut.first().first().toString(), "Deleting soon.");
    EXPECT_FALSE(store->token);
}

TEST_F(APIClientTest, AccessRequiredIsBroadcastForAuthorizedCallsOnly)
{
    signIn();
    QSignalSpy required(client.get(), &APIClient::brevantoAccessRequired);
    standin.addFault(StandinFault::failWith("", "/v1/settings", 403, "terms_acceptance_required", "Accept.", 3));
    awaitTask(client->settings());
    EXPECT_EQ(required.count(), 1);
    // The same 403 on a call sent without auth must leave the count at 1.
    Endpoint unauthorized = get("/v1/settings");
    unauthorized.auth = false;
    awaitTask(client->send(unauthorized));
    EXPECT_EQ(required.count(), 1);
    // The first fault was planted for three uses, and one left over could answer the next call in
    // place of the new fault.
    standin.clearFaults();
    // An access code that arrives with a 401 instead of a 403 raises no signal either.
    standin.addFault(StandinFault::failWith("", "/v1/settings", 401, "beta_access_required", "Wait."));
    awaitTask(client->settings());
    EXPECT_EQ(required.count(), 1);
}

TEST_F(APIClientTest, FailuresWithoutAnAnswer)
{
    signIn();
    // Too slow: a time-out, which is not a cancellation.
    standin.addFault(StandinFault::slow("GET", "/v1/settings", 3s));
    Endpoint slow = get("/v1/settings");
    slow.timeoutSeconds = 0.3;
    auto timedOut = awaitTask(client->send(slow));
    const auto timeout = timedOut.errorAs<TransportError>();
    ASSERT_TRUE(timeout) << timedOut.errorText();
    EXPECT_EQ(timeout->kind(), TransportError::Kind::timedOut);
    EXPECT_FALSE(isCancellation(timedOut.error));
    // Callers tell these apart: a transient failure is worth another try, while a cancellation
    // means that nobody wants the result any more.
    EXPECT_TRUE(isTransient(timedOut.error));

    standin.addFault(StandinFault::drop("GET", "/v1/settings", -1));
    auto dropped = awaitTask(client->settings());
    EXPECT_TRUE(isURLError(dropped.error)) << dropped.errorText();
    EXPECT_FALSE(isCancellation(dropped.error));
    standin.clearFaults();

    // An error status is read from the answer.
    auto missing = awaitTask(client->send(get("/v1/no-such-thing")));
    ASSERT_TRUE(missing.errorAs<APIError>()) << missing.errorText();
    EXPECT_EQ(missing.errorAs<APIError>()->status(), 404);
    EXPECT_EQ(missing.errorAs<APIError>()->code(), "not_found");

    // Nobody listening at all.
    APIClient nowhere(QUrl("http://127.0.0.1:1"), store);
    Endpoint unauthorized = get("/v1/settings");
    // This client has loaded no session. With auth off it goes straight to the connection, so the
    // error is about connecting and not about signing in.
    unauthorized.auth = false;
    auto refused = awaitTask(nowhere.send(unauthorized));
    ASSERT_TRUE(refused.errorAs<TransportError>()) << refused.errorText();
    EXPECT_EQ(refused.errorAs<TransportError>()->kind(), TransportError::Kind::cannotConnect);
}

TEST_F(APIClientTest, RedirectsAreAnswersNeverFollowed)
{
    // A second service on an address of its own. Following a redirect to it would show up in its
    // log, and would carry the token or the password to another host.
    StandinService elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    // This lambda and the routes below capture locals by reference, so the routes may be requested
    // only while this test body is running.
    const auto movedTo = [&](int status, const QString &path) {
        StandinReply reply;
        reply.status = status;
        reply.headers = {{"Location", (elsewhere.baseURL().toString() + path).toUtf8()}};
        return reply;
    };
    standin.authorizedRoute("GET", "/v1/moved",
                            [&](const StandinRequest &, const QString &) { return movedTo(302, "/v1/settings"); });
    standin.route("POST", "/v1/moved-login", [&](const StandinRequest &) { return movedTo(307, "/v1/auth/login"); });
    signIn();

    Endpoint login =
        Endpoint::json("POST", "/v1/moved-login", QJsonObject{{"login", "ada"}, {"password", "pw"}}, false);
    // The two cases differ in what following would send. After a 302 a client goes on with a GET,
    // while a 307 asks it to repeat the same method and body, here the password.
    const struct
    {
        Endpoint endpoint;
        int status;
    } cases[] = {{get("/v1/moved"), 302}, {login, 307}};
    for (const auto &c : cases) {
        auto outcome = awaitTask(client->send(c.endpoint));
        const auto error = outcome.errorAs<APIError>();
        ASSERT_TRUE(error) << outcome.errorText();
        EXPECT_EQ(error->status(), c.status);
        EXPECT_FALSE(isTransient(outcome.error)); // asking again brings the same redirect
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(APIClientTest, ARequestWhoseAnswerWasLostIsNotSentAgain)
{
    // With 0s left, the authorized call in the second round must refresh first, which brings the
    // POST to the refresh path.
    const StandinService::Tokens tokens = signIn(0s);
    Endpoint login = Endpoint::json("POST", "/v1/auth/login", QJsonObject{{"login", "ada"}, {"password", "pw"}}, false);
    Endpoint warmUp = get("/v1/settings");
    // Without auth the warm-up opens the connection but starts no refresh of its own.
    warmUp.auth = false;
    for (const char *path : {"/v1/auth/login", "/v1/auth/refresh"}) {
        SCOPED_TRACE(path);
        // A kept connection first, as a running app has one.
        awaitTask(client->send(warmUp));
        // After the warm-up, so that the count below holds just what the tested call sent.
        standin.clearLog();
        standin.addFault(StandinFault::dropAnswer("POST", QString::fromLatin1(path)));
        // The login is sent directly. The refresh cannot be asked for by name here, so an
        // authorized call sets it off.
        auto outcome = QByteArray(path) == "/v1/auth/login" ? awaitTask(client->send(login))
                                                            : awaitTask(client->send(get("/v1/settings")));
        EXPECT_TRUE(isURLError(outcome.error)) << outcome.errorText();
        EXPECT_EQ(standin.count("POST", QString::fromLatin1(path)), 1);
    }
    // A lost refresh answer ends nothing: the next call refreshes anew.
    EXPECT_TRUE(client->hasRefreshToken());
    EXPECT_TRUE(awaitTask(client->settings()).ok());
}

TEST_F(APIClientTest, LogoutEndsTheSessionAtOnce)
{
    const StandinService::Tokens tokens = signIn(0s);
    // A call waiting for a slow refresh when the user signs out.
    standin.addFault(StandinFault::slow("POST", "/v1/auth/refresh", 300ms));
    // Taken before the call starts, so that the wait further down is for this refresh and no
    // earlier one.
    const int answeredBefore = *refreshesDone;
    auto waiting = client->settings();
    ASSERT_TRUE(refreshArrived());
    auto loggedOut = awaitTask(client->logout());
    EXPECT_TRUE(loggedOut.ok());
    auto outcome = awaitTask(std::move(waiting));
    // Either outcome is accepted: which of the two the waiting caller gets is left open, as long
    // as it does not succeed.
    EXPECT_TRUE(isCancellation(outcome.error) || outcome.errorAs<APIError>()) << outcome.errorText();
    // The checks below say that something did not happen, so they count only after the late answer
    // is in. Earlier they would pass even if that answer went on to restore the session.
    ASSERT_TRUE(refreshAnswered(answeredBefore + 1)); // the refresh answer arrives, and is not applied
    EXPECT_FALSE(client->hasRefreshToken());
    EXPECT_FALSE(store->token);
    const auto sent = standin.requests("POST", "/v1/auth/logout");
    ASSERT_EQ(sent.size(), 1);
    // The client forgets the token at once, yet the service still has to be told which session to
    // end, so the token travels in the body.
    EXPECT_EQ(QJsonDocument::fromJson(sent.first().body)["refreshToken"].toString(), tokens.refreshToken);
    EXPECT_FALSE(standin.userForRefreshToken(tokens.refreshToken));

    auto signedOut = awaitTask(client->settings());
    ASSERT_TRUE(signedOut.errorAs<APIError>());
    EXPECT_EQ(signedOut.errorAs<APIError>()->code(), "signed_out");
}

TEST_F(APIClientTest, ACallerCalledOffByASessionChangeCannotReviveTheOldSession)
{
    StandinService::User bob;
    bob.id = "user-2";
    bob.email = "bob@example.com";
    bob.username = "bob";
    bob.displayName = "Bob";
    standin.addUser(bob);

    for (const bool anotherSignsIn : {false, true}) {
        SCOPED_TRACE(anotherSignsIn ? "sign-in as another user" : "sign-out");
        // refreshArrived counts from the last clearing. Without this, the second round would be
        // satisfied by the first round's refresh and switch sessions too early.
        standin.clearLog();
        signIn(0s);
        standin.addFault(StandinFault::slow("POST", "/v1/auth/refresh", 300ms));
        // A caller that moves straight on to its next call when one is called
        // off, as the upload run does.
        auto caller = [](APIClient *client) -> QCoro::Task<> {
            for (int call = 0; call < 2; ++call) {
                // The failure is expected and swallowed. What matters is that the second call
                // starts right when the first is called off, at the moment the session is
                // changing.
                try {
                    co_await client->settings();
                } catch (...) {}
            }
        };
        const int answeredBefore = *refreshesDone;
        auto calls = caller(client.get());
        ASSERT_TRUE(refreshArrived());
        QString bobsToken;
        if (anotherSignsIn) {
            const StandinService::Tokens tokens = standin.issueSession(bob.id);
            bobsToken = tokens.accessToken;
            AuthResponse answer = AuthResponse::fromJson(standin.authResponse(bob.id, tokens));
            // An hour left, so calls as the new user need no refresh and must carry exactly this
            // token.
            answer.accessTokenExpiresAt = clock.wallNow().addSecs(3600);
            client->applyAuth(answer);
        } else {
            EXPECT_TRUE(awaitTask(client->logout()).ok());
        }
        EXPECT_TRUE(awaitTask(std::move(calls)).ok());
        ASSERT_TRUE(refreshAnswered(answeredBefore + 1)); // the old refresh's answer arrives, and is not applied

        if (anotherSignsIn) {
            // Every call after the switch went out as the new user.
            for (const auto &sent : standin.requests("GET", "/v1/settings"))
                EXPECT_EQ(sent.header("Authorization"), "Bearer " + bobsToken.toUtf8());
            // Asked once more after the old refresh's answer has come in: had that answer been
            // applied, this call would no longer carry the new user's token.
            ASSERT_TRUE(awaitTask(client->settings()).ok());
            EXPECT_EQ(standin.requests("GET", "/v1/settings").last().header("Authorization"),
                      "Bearer " + bobsToken.toUtf8());
        } else {
            // The second call must fail inside the client. Even a request that the service would
            // have refused counts as a mistake here.
            EXPECT_EQ(standin.count("GET", "/v1/settings"), 0);
            EXPECT_FALSE(client->hasRefreshToken());
            EXPECT_FALSE(store->token);
        }
    }
}

TEST_F(APIClientTest, StoredSessionAndUnreachableKeyring)
{
    const StandinService::Tokens tokens = standin.issueSession(userId);
    store->unavailable = true;
    store->token = tokens.refreshToken;

    // The keyring cannot be reached: a visible state, and calls wait for it
    // (never "signed out", which would end the session).
    APIClient restarted(standin.baseURL(), store, Transport{}, &clock);
    QSignalSpy state(&restarted, &APIClient::keyringUnavailableChanged);
    awaitTask(restarted.loadStoredSession());
    EXPECT_TRUE(restarted.keyringUnavailable());
    EXPECT_EQ(state.count(), 1);
    auto offline = awaitTask(restarted.settings());
    EXPECT_TRUE(offline.errorAs<KeyringUnavailableError>()) << offline.errorText();
    EXPECT_FALSE(offline.errorAs<APIError>());
    EXPECT_TRUE(store->saves.isEmpty()); // nothing was deleted

    // Back again: the stored session is found by the next call.
    store->unavailable = false;
    // No second loadStoredSession is needed; the call itself tries the store again. The store
    // holds just the refresh token, so one refresh is needed to get an access token, and the count
    // ends at 1.
    auto online = awaitTask(restarted.settings());
    EXPECT_TRUE(online.ok()) << online.errorText();
    EXPECT_FALSE(restarted.keyringUnavailable());
    EXPECT_EQ(standin.refreshCount(), 1);
}

TEST_F(APIClientTest, SettingsRetentionAndActionItemCalls)
{
    signIn();
    // No value has to be sent as an explicit null. Leaving the key out of a PATCH would usually
    // mean "do not change".
    auto retention = awaitTask(client->setAudioRetention(std::nullopt));
    ASSERT_TRUE(retention.ok()) << retention.errorText();
    EXPECT_EQ(standin.requests("PATCH", "/v1/settings").last().body, R"({"audioRetentionDays":null})");
    awaitTask(client->setAudioRetention(30));
    EXPECT_EQ(standin.requests("PATCH", "/v1/settings").last().body, R"({"audioRetentionDays":30})");
    auto choice = awaitTask(client->audioRetention());
    ASSERT_TRUE(choice.ok()) << choice.errorText();
    EXPECT_EQ(choice.value->own, 30);
    auto settings = awaitTask(client->settings());
    ASSERT_TRUE(settings.ok()) << settings.errorText();
    EXPECT_EQ(settings.value->uiLanguage, "auto");

    auto &items = standin.part<StandinActionItems>();
    // One more than two full pages of 500, so that a complete listing takes three requests: 500 +
    // 500 + 1.
    for (int i = 0; i < 1001; ++i)
        items.add(userId, QStringLiteral("Item %1").arg(i), i % 2 == 0);

    // The last argument limits the number of pages. With 1 the client stops at 500 items and makes
    // a single request, though more remain.
    auto onePage = awaitTask(client->actionItems(false, std::nullopt, "all", 1));
    ASSERT_TRUE(onePage.ok()) << onePage.errorText();
    EXPECT_EQ(onePage.value->size(), 500);
    auto query = standin.requests("GET", "/v1/action-items");
    ASSERT_EQ(query.size(), 1);
    // The date depends on the day of the run, so the query is matched by a pattern that still
    // fixes the order of the parameters.
    EXPECT_TRUE(QString::fromLatin1(query.last().rawQuery)
                    .contains(QRegularExpression("^status=all&limit=500&today=\\d{4}-\\d{2}-\\d{2}$")))
        << query.last().rawQuery.toStdString();

    standin.clearLog();
    // A limit of 20 pages is not reached: the client stops by itself once the third page, with its
    // single item, is the last.
    auto all = awaitTask(client->actionItems(false, std::nullopt, "all", 20));
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value->size(), 1001);
    query = standin.requests("GET", "/v1/action-items");
    ASSERT_EQ(query.size(), 3);
    // The second request continues where the first page of 500 ended, with the cursor added behind
    // the other parameters.
    EXPECT_TRUE(query[1].rawQuery.endsWith("&cursor=500"));

    auto mine = awaitTask(client->actionItems(true, QStringLiteral("series+1"), "open", 20));
    ASSERT_TRUE(mine.ok());
    EXPECT_EQ(mine.value->size(), 0);
    EXPECT_TRUE(standin.requests().last().rawQuery.endsWith("&mine=true&seriesId=series%2B1"));

    // An id with a "/" addresses one item.
    QJsonObject &odd = items.add(userId, "Odd id");
    odd.insert("id", "team/42");
    ActionItemChanges changes;
    changes.completed = true;
    // The due date is an optional within an optional. Assigning an empty inner one means "clear
    // it" and is sent as null, while a field left untouched stays out of the body.
    changes.dueDate = std::optional<QString>();
    auto updated = awaitTask(client->updateActionItem("team/42", changes));
    ASSERT_TRUE(updated.ok()) << updated.errorText();
    EXPECT_TRUE(updated.value->isCompleted());
    // The log is searched by route pattern, while rawPath keeps the address as sent, where the "/"
    // in the id shows as %2F.
    const auto patch = standin.requests("PATCH", "/v1/action-items/:id").last();
    EXPECT_EQ(patch.rawPath, "/v1/action-items/team%2F42");
    EXPECT_EQ(patch.body, R"({"completed":true,"dueDate":null})");
    EXPECT_EQ(patch.header("Content-Type"), "application/json");
}

}
