#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>

#include "AccountsFixture.h"
#include "accounts/AuthStore.h"

using namespace std::chrono_literals;
using Phase = AuthStore::PhaseKind;

namespace {

class AuthStoreTest : public AccountsTest
{
protected:
    void SetUp() override
    {
        AccountsTest::SetUp();
        auth = std::make_unique<AuthStore>(client.get(), &clock, SecureRandom::system());
    }

    // Writes the setting that restore() falls back on when the service can't confirm the user.
    void cacheUser(const User &user)
    {
        UserDefaults::setValue(QStringLiteral("cachedUser"), QJsonDocument(user.toJson()).toJson());
    }

    std::unique_ptr<AuthStore> auth;
    // Moving a unique_ptr leaves its object in place, so a retired store's pointer to its client
    // stays valid while both are parked here.
    std::vector<std::unique_ptr<AuthStore>> retiredStores;
    std::vector<std::unique_ptr<APIClient>> retiredClients;
};

}

// What is stored beforehand and how the service answers decide the outcome. In this table only a
// 401 with a service code or a refused refresh token clears the cached user and the session; being
// offline or a 401 without a code keeps what was there.
TEST_F(AuthStoreTest, RestoreAtLaunch)
{
    User cached = userOf("u1");
    // Differs from the service's "Ada", so the name shown tells which of the two the store used.
    cached.displayName = QStringLiteral("Ada (as cached)");

    enum class Service { Confirms, Offline, MeRefusedWithCode, MeRefusedWithoutCode, RefreshRefused };
    struct Case
    {
        const char *what;
        bool token;
        bool cachedUser;
        Service service;
        Phase phase;
        const char *shownName; // of the signed-in user
        // Whether the cachedUser setting exists after restore(). It is false for the offline row
        // without a cached user because none was written.
        bool cacheKept;
        // This can be true while the phase is SignedOut: offline without a cached user there is
        // nobody to show, but the token is not given up.
        bool clientKeepsSession;
    };
    const Case cases[] = {
        {"no token: signed out, nothing asked", false, true, Service::Confirms, Phase::SignedOut, "", true, false},
        {"confirmed by the service", true, true, Service::Confirms, Phase::SignedIn, "Ada", true, true},
        {"offline with a cached user", true, true, Service::Offline, Phase::SignedIn, "Ada (as cached)", true, true},
        {"offline without a cached user", true, false, Service::Offline, Phase::SignedOut, "", false, true},
        {"401 without a service code", true, true, Service::MeRefusedWithoutCode, Phase::SignedIn, "Ada (as cached)",
         true, true},
        {"401 with a service code", true, true, Service::MeRefusedWithCode, Phase::SignedOut, "", false, false},
        {"refresh token refused", true, true, Service::RefreshRefused, Phase::SignedOut, "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The settings outlive a case, so what the last one left has to go first.
        UserDefaults::remove(QStringLiteral("cachedUser"));
        UserDefaults::remove(QStringLiteral("sessionRecord"));
        // Each case starts a fresh launch; the previous one's objects stay
        // alive, since their background work (a logout call) may still run.
        retiredStores.push_back(std::move(auth));
        retiredClients.push_back(std::move(client));
        // A new token store starts empty, so a row without a token doesn't find the one from the
        // row before.
        tokens = std::make_shared<MemoryTokenStore>();
        client = std::make_unique<APIClient>(standin.baseURL(), tokens, Transport{}, &clock);
        auth = std::make_unique<AuthStore>(client.get(), &clock, SecureRandom::system());
        if (c.cachedUser)
            cacheUser(cached);
        // The token is put straight into the store, without a sign-in, as a launch would find it.
        if (c.token)
            tokens->token = standin.issueSession("u1").refreshToken;
        switch (c.service) {
        case Service::Confirms:
            break;
        case Service::Offline:
            // Covers the paths under /v1, so a token refresh fails as well as the request for the
            // user.
            standin.addFault(StandinFault::drop("", "/v1/*", -1));
            break;
        case Service::MeRefusedWithCode:
            standin.addFault(StandinFault::failWith("GET", "/v1/auth/me", 401, "account_disabled", "Disabled.", -1));
            break;
        case Service::MeRefusedWithoutCode:
            // The same status as the case above, but the body is an empty object, so the missing
            // code alone makes the difference.
            standin.addFault(StandinFault::failWithBody("GET", "/v1/auth/me", 401, "{}", -1));
            break;
        case Service::RefreshRefused:
            standin.revokeRefreshToken(*tokens->token);
            break;
        }
        // Put there before restore(), so the check below can tell whether it was cleared.
        auth->setNotice(QStringLiteral("kept"));
        // The row without a token requires an empty log, so earlier requests must not count.
        standin.clearLog();

        ASSERT_TRUE(awaitTask(auth->restore()).ok());
        EXPECT_EQ(auth->phaseKind(), c.phase);
        // Without a signed-in user the name compares as an empty string, which is what those rows
        // expect.
        EXPECT_EQ(auth->phase().user() ? auth->phase().user()->displayName.toStdString() : "", c.shownName);
        EXPECT_EQ(UserDefaults::contains(QStringLiteral("cachedUser")), c.cacheKept);
        EXPECT_EQ(client->hasRefreshToken(), c.clientKeepsSession);
        // Only a user confirmed by the service clears the notice. The first row also has Confirms,
        // but no token: nothing was asked, so its notice stays.
        EXPECT_EQ(auth->noticeText().isEmpty(), c.service == Service::Confirms && c.token);
        if (!c.token) {
            EXPECT_TRUE(standin.requests().isEmpty());
        }
        // A fault left in place would also hit the next case.
        standin.clearFaults();
    }
}

// A new launch of the app over the same keyring and settings.
#define RELAUNCH()                                                                                                     \
    retiredStores.push_back(std::move(auth));                                                                          \
    retiredClients.push_back(std::move(client));                                                                       \
    client = std::make_unique<APIClient>(standin.baseURL(), tokens, Transport{}, &clock);                              \
    auth = std::make_unique<AuthStore>(client.get(), &clock, SecureRandom::system())

// A keyring that can't be read is not one without a token: restore() keeps the cached user signed
// in, a check fails without ending the session, and unlocking completes the restore.
TEST_F(AuthStoreTest, ALockedKeyringNeverSignsOut)
{
    ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
    const QString stored = *tokens->token;
    // Noted before the lock, so the comparisons below show that nothing was saved during it.
    const qsizetype saves = tokens->saves.size();

    RELAUNCH();
    tokens->unavailable = true;
    ASSERT_TRUE(awaitTask(auth->restore()).ok());
    // The cached user stays, the keyring's state is shown, nothing is deleted.
    EXPECT_EQ(auth->phaseKind(), Phase::SignedIn);
    EXPECT_FALSE(auth->keyringNotice().isEmpty());
    EXPECT_EQ(tokens->saves.size(), saves);
    // A check while it is locked ends nothing either.
    EXPECT_FALSE(awaitTask(auth->checkAccess()).ok());
    EXPECT_EQ(auth->phaseKind(), Phase::SignedIn);
    EXPECT_EQ(tokens->saves.size(), saves);

    // Unlocked: the session is restored and confirmed with the service.
    standin.clearLog();
    // Connected before the unlock, so a change signalled at once is counted too.
    QSignalSpy notice(auth.get(), &AuthStore::keyringNoticeChanged);
    tokens->unlock();
    // Nothing calls restore() again here; the unlock alone has to make the store ask the service.
    ASSERT_TRUE(QTest::qWaitFor([&] { return standin.count("GET", "/v1/auth/me") == 1; }, 5000));
    // Seeing the request doesn't mean that its answer has been handled, so the notice gets a wait
    // of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return auth->keyringNotice().isEmpty(); }, 5000));
    EXPECT_GE(notice.count(), 1);
    EXPECT_EQ(auth->phaseKind(), Phase::SignedIn);
    EXPECT_TRUE(client->hasRefreshToken());
    // The token from the sign-in is still the stored one after relaunch, lock and unlock.
    EXPECT_EQ(tokens->token, stored);
}

// A write the keyring refused leaves behind the token of an ended or replaced session. The next
// launch has to recognise it and delete it, not sign in with it.
TEST_F(AuthStoreTest, WhatTheKeyringMissedIsNotUndoneAtTheNextLaunch)
{
    // Signed out offline while the keyring refused the delete: the token stays
    // behind, and the service still takes it.
    ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
    const QString left = *tokens->token;
    tokens->unavailable = true;
    standin.addFault(StandinFault::drop("POST", "/v1/auth/logout"));
    // Signing out succeeds for the caller although both the keyring and the service failed.
    ASSERT_TRUE(awaitTask(auth->signOut()).ok());
    EXPECT_EQ(tokens->token, left);

    RELAUNCH();
    // Both launches share this token store, so the new one finds the keyring readable with the old
    // token still in it.
    tokens->unavailable = false;
    standin.clearLog();
    ASSERT_TRUE(awaitTask(auth->restore()).ok());
    EXPECT_EQ(auth->phaseKind(), Phase::SignedOut);
    // The delete may finish after restore() has returned, so it is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tokens->token; }, 5000)); // deleted at this chance
    // The leftover token was not used to ask who the user is.
    EXPECT_EQ(standin.count("GET", "/v1/auth/me"), 0);

    // Switched from Bob to Ada while the keyring refused the new token: Bob's
    // token must not bring Bob back as the user.
    ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("bob@example.com"), QStringLiteral("secret-2"))).ok());
    tokens->unavailable = true;
    ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
    ASSERT_TRUE(tokens->token);
    // Makes sure of the starting point: Ada is signed in, but the stored token still belongs to
    // Bob, u2.
    EXPECT_EQ(standin.userForRefreshToken(*tokens->token), QStringLiteral("u2"));

    RELAUNCH();
    tokens->unavailable = false;
    ASSERT_TRUE(awaitTask(auth->restore()).ok());
    EXPECT_NE(auth->phaseKind(), Phase::SignedIn);
    // Looks at the user apart from the phase, so Bob must not turn up under another phase either.
    EXPECT_FALSE(auth->phase().user() && auth->phase().user()->id == QStringLiteral("u2"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tokens->token; }, 5000));
}

// approvedUser() needs approved access, activeUser() needs accepted terms as well. The row that is
// approved without terms therefore has the first and not the second.
TEST_F(AuthStoreTest, DerivedUsersFollowTheGates)
{
    struct Case
    {
        const char *access;
        bool terms;
        bool approved;
        bool active;
    };
    const Case cases[] = {{"approved", true, true, true},
                          {"approved", false, true, false},
                          {"requested", true, false, false},
                          {"denied", true, false, false}};
    for (const Case &c : cases) {
        // Changed at the service before the sign-in, whose answer brings the new values to the
        // store.
        standin.user("u1")->access = QString::fromLatin1(c.access);
        standin.user("u1")->termsAccepted = c.terms;
        ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
        EXPECT_EQ(auth->approvedUser().has_value(), c.approved) << c.access << c.terms;
        EXPECT_EQ(auth->activeUser().has_value(), c.active) << c.access << c.terms;
    }
    // The cached user is owner-only, like the whole settings file.
    EXPECT_EQ(QFile::permissions(UserDefaults::filePath()) & 0x0077, 0);
}

// Checks that overlap wait for the same request, and a refusal reported shortly after one doesn't
// start another.
TEST_F(AuthStoreTest, AccessChecksShareOneRequest)
{
    ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
    // Changed after the sign-in, so the store can learn of it only from the check.
    standin.user("u1")->termsAccepted = false;
    // The delay keeps the first check open while the other two triggers arrive.
    standin.addFault(StandinFault::slow("GET", "/v1/auth/me", 100ms));
    standin.clearLog();

    auto a = auth->checkAccess();
    auto b = auth->checkAccess();
    Q_EMIT client->brevantoAccessRequired(); // joins the check under way
    EXPECT_TRUE(auth->isAccessCheckRunning());
    EXPECT_TRUE(awaitTask(std::move(a)).ok());
    EXPECT_TRUE(awaitTask(std::move(b)).ok());
    EXPECT_EQ(standin.count("GET", "/v1/auth/me"), 1);
    EXPECT_FALSE(auth->phase().user()->termsAccepted);

    // A refusal right after a check starts none; one more than 5 s later does.
    Q_EMIT client->brevantoAccessRequired();
    // Gives a wrongly started request time to arrive; without the wait the count could still be 1
    // by luck.
    QTest::qWait(20);
    EXPECT_EQ(standin.count("GET", "/v1/auth/me"), 1);
    // Moves the manual clock 1 ms past the 5 s limit without waiting for real.
    clock.advance(5001ms);
    Q_EMIT client->brevantoAccessRequired();
    QTRY_COMPARE(standin.count("GET", "/v1/auth/me"), 2);
}

// An answer that arrives after the user was replaced must leave the new user's state alone.
TEST_F(AuthStoreTest, AnswersForAnotherUserAreDropped)
{
    standin.user("u1")->termsAccepted = false;
    ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
    standin.addFault(StandinFault::slow("POST", "/v1/account/terms-acceptance", 200ms));

    auto accepting = auth->acceptTerms();
    // Waits until the request is at the service, so that Bob's sign-in falls between the request
    // and its answer.
    QTRY_COMPARE(standin.count("POST", "/v1/account/terms-acceptance"), 1);
    ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("bob@example.com"), QStringLiteral("secret-2"))).ok());
    // The result is not checked; waiting for the end makes sure the late answer has been dealt
    // with before the user is compared.
    awaitTask(std::move(accepting));
    EXPECT_EQ(auth->phase().user()->id, "u2");

    // A check refused for a session that has since been replaced does not
    // sign the new user out.
    standin.addFault(StandinFault::slow("GET", "/v1/auth/me", 200ms));
    auto check = auth->checkAccess();
    // A count of 1 can only be this check: the two sign-ins before it didn't ask for /v1/auth/me.
    QTRY_COMPARE(standin.count("GET", "/v1/auth/me"), 1);
    ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
    awaitTask(std::move(check));
    EXPECT_EQ(auth->phaseKind(), Phase::SignedIn);
    EXPECT_EQ(auth->phase().user()->id, "u1");
}

// A 401 with a service code on a check ends the phase, the cached user and the client's token
// together; leaving one of them could bring the session back at the next launch.
TEST_F(AuthStoreTest, RefusedCheckEndsTheWholeSession)
{
    ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
    ASSERT_TRUE(client->hasRefreshToken());
    // Covers only GET /v1/auth/me, so the sign-in further down still succeeds.
    standin.addFault(StandinFault::failWith("GET", "/v1/auth/me", 401, "account_disabled", "Disabled.", -1));
    EXPECT_TRUE(awaitTask(auth->checkAccess()).ok()) << "the refusal is no error for the caller";
    EXPECT_EQ(auth->phaseKind(), Phase::SignedOut);
    EXPECT_FALSE(UserDefaults::contains(QStringLiteral("cachedUser")));
    EXPECT_FALSE(client->hasRefreshToken()) << "the refresh token must not outlive the session";

    // A forced sign-out by the client carries its notice.
    ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
    Q_EMIT client->brevantoSignedOut(QStringLiteral("Your account will be deleted."));
    EXPECT_EQ(auth->phaseKind(), Phase::SignedOut);
    EXPECT_EQ(auth->noticeText(), "Your account will be deleted.");
    // A second sign-out without a text must not wipe the notice the user hasn't read yet.
    Q_EMIT client->brevantoSignedOut(QString());
    EXPECT_EQ(auth->noticeText(), "Your account will be deleted.");
}

// For a user the service has denied, requestAccess() turns into one access check and ends without
// an error for the caller.
TEST_F(AuthStoreTest, AccessRequestDeniedBecomesACheck)
{
    standin.user("u1")->access = QStringLiteral("denied");
    ASSERT_TRUE(awaitTask(auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"))).ok());
    // The sign-in's requests are dropped, so the GET counted below comes from requestAccess().
    standin.clearLog();
    EXPECT_TRUE(awaitTask(auth->requestAccess()).ok());
    EXPECT_EQ(standin.count("GET", "/v1/auth/me"), 1);
    EXPECT_EQ(auth->phase().user()->access, User::Access::Denied);
}

// A sign-in whose store is destroyed before the answer ends as cancelled and leaves nothing in the
// client, the token store or the settings.
TEST_F(AuthStoreTest, StoreGoneDuringSignInTakesNoSession)
{
    // Holds the answer back until the store is gone.
    standin.addFault(StandinFault::slow("POST", "/v1/auth/login", 100ms));
    auto signingIn = auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1"));
    // The client and the token store live on, so the waiting task has to notice that only its
    // store has gone.
    auth.reset();

    auto outcome = awaitTask(std::move(signingIn));
    EXPECT_TRUE(outcome.errorAs<CancellationError>());
    // The answer came for nobody: the client keeps no session and no token is stored.
    EXPECT_FALSE(client->hasRefreshToken());
    EXPECT_FALSE(tokens->token.has_value());
    EXPECT_FALSE(UserDefaults::contains(QStringLiteral("cachedUser")));
}
