#include <QUrlQuery>

#include "AccountsFixture.h"
#include "accounts/AuthStore.h"
#include "accounts/BrowserFlowError.h"
#include "accounts/EmailSignIn.h"

using namespace std::chrono_literals;
using Phase = AuthStore::PhaseKind;

namespace {

class SignInFlowsTest : public AccountsTest
{
protected:
    void SetUp() override
    {
        AccountsTest::SetUp();
        auth = std::make_unique<AuthStore>(client.get(), &clock, SecureRandom::system());
    }
    std::unique_ptr<AuthStore> auth;
};

}

// The whole road: the start address at the service, the provider's answer, the
// brevanto: redirect, the real callback program, the code exchange with its
// S256 check.
TEST_F(SignInFlowsTest, SingleSignOnThroughTheBrowser)
{
    L10n::shared()->setPreference(QStringLiteral("nl"));
    standin.part<StandinAuth>().ssoUserId = QStringLiteral("u2");
    auto outcome = awaitTask(auth->signIn(SSOProvider::Microsoft, session));
    ASSERT_TRUE(outcome.ok()) << outcome.errorText();
    EXPECT_EQ(browserExitCode(), 0);
    EXPECT_EQ(auth->phase().user()->id, "u2");
    EXPECT_TRUE(client->hasRefreshToken());

    ASSERT_EQ(browser.opened.size(), 1);
    const QUrl start = browser.opened.first();
    EXPECT_EQ(start.path(), "/v1/auth/microsoft/start");
    const QUrlQuery query(start);
    EXPECT_EQ(query.queryItems().size(), 2);
    EXPECT_EQ(query.queryItems().at(0).first, "code_challenge");
    EXPECT_EQ(query.queryItemValue("locale"), "nl");
    L10n::shared()->setPreference(QStringLiteral("en"));
}

TEST_F(SignInFlowsTest, SingleSignOnOutcomesOfTheCallback)
{
    struct Case
    {
        const char *callbackQuery;
        const char *errorCode;
        const char *message;
    };
    // A cancel reported by the browser is shown too: any program can send one.
    const Case cases[] = {
        {"error=sso_cancelled", "sso_cancelled",
         "Signing in with Google was cancelled in the browser. Please try again."},
        {"error=account_blocked&code=abc", "account_blocked",
         "Your organization has blocked this account. Contact your administrator."},
        {"error=sso_failed", "sso_failed", "Signing in with Google failed. Please try again."},
        {"code=made-up-code", "sso_code_invalid", ""}, // a code nobody exchanged for this verifier
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.callbackQuery);
        standin.part<StandinAuth>().ssoCallbackQuery = QString::fromLatin1(c.callbackQuery);
        auto outcome = awaitTask(auth->signIn(SSOProvider::Google, session));
        EXPECT_EQ(browserExitCode(), 0);
        EXPECT_EQ(auth->phaseKind(), Phase::Loading) << "nothing changed";
        const auto error = outcome.errorAs<APIError>();
        ASSERT_TRUE(error) << outcome.errorText();
        EXPECT_EQ(error->code().toStdString(), c.errorCode);
        if (*c.message) {
            EXPECT_EQ(error->message().toStdString(), c.message);
        }
    }

    // Addresses that are no answer of the service's sign-in are refused, and
    // the sign-in keeps waiting for the real one.
    for (const char *query : {"error=weird_thing", "error=&other=1", "calendar=connected&result=r"}) {
        SCOPED_TRACE(query);
        standin.part<StandinAuth>().ssoCallbackQuery = QString::fromLatin1(query);
        auto waiting = auth->signIn(SSOProvider::Google, session);
        QTRY_VERIFY(session.isActive());
        EXPECT_EQ(browserExitCode(), 1);
        EXPECT_TRUE(session.isActive());
        session.cancel();
        EXPECT_TRUE(awaitTask(std::move(waiting)).ok()) << "the user's own Cancel says nothing";
        EXPECT_EQ(auth->phaseKind(), Phase::Loading);
    }
}

TEST_F(SignInFlowsTest, RefusedInjectionsAndLocalFailures)
{
    // A brevanto: address nobody asked for is refused by the running app.
    router.ensureReady();
    EXPECT_EQ(awaitTask(runCallbackProcess(QStringLiteral("brevanto://auth/callback?code=planted"))).value, 1);

    // The user walks away: Cancel in the view ends the flow without an error.
    browser.onOpen = nullptr;
    auto waiting = auth->signIn(SSOProvider::Google, session);
    QTRY_VERIFY(session.isActive());
    session.cancel();
    EXPECT_TRUE(awaitTask(std::move(waiting)).ok());
    EXPECT_EQ(auth->phaseKind(), Phase::Loading);

    // No secure random bytes: the sign-in fails before any browser opens.
    BrokenRandom broken;
    AuthStore unlucky(client.get(), &clock, &broken);
    const int opened = browser.opened.size();
    auto outcome = awaitTask(unlucky.signIn(SSOProvider::Google, session));
    const auto error = outcome.errorAs<BrowserFlowError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BrowserFlowError::Kind::NoSecureRandom);
    EXPECT_EQ(browser.opened.size(), opened);
}

TEST(EmailSignInCode, NormalisedToAsciiDigits)
{
    struct Case
    {
        QString typed;
        const char *digits;
        const char *shown;
        bool complete;
    };
    const Case cases[] = {
        {QStringLiteral("12-34 56-78"), "12345678", "1234 5678", true},
        {QStringLiteral("123456789"), "12345678", "1234 5678", true},
        {QStringLiteral("1234"), "1234", "1234", false},
        {QStringLiteral("12345"), "12345", "1234 5", false},
        {QStringLiteral("a1b2\u0663\u0664\uff15\U0001D7D66"), "126", "126", false}, // Arabic, full-width, maths digits
    };
    for (const Case &c : cases) {
        EmailSignIn model;
        model.setCodeText(c.typed);
        EXPECT_EQ(model.codeTextChanged(), c.complete) << c.digits;
        EXPECT_EQ(model.digits().toStdString(), c.digits);
        EXPECT_EQ(model.codeText().toStdString(), c.shown);
        EXPECT_FALSE(model.codeTextChanged()) << "the shown text changes nothing more";
    }
    for (const auto &[seconds, minutes] : {std::pair{0, 1}, {59, 1}, {600, 10}, {899, 14}})
        EXPECT_EQ(EmailSignIn::minutesValid(seconds), minutes);
}

TEST_F(SignInFlowsTest, EmailCodeSendResendVerifyAndName)
{
    auto &codes = standin.part<StandinAuth>().emailCodes;
    EmailSignIn model(&clock);
    model.setEmail(QStringLiteral("  new@example.com\n"));
    ASSERT_TRUE(awaitTask(model.sendCode(*auth)).ok());
    EXPECT_EQ(model.step(), EmailSignIn::Step::Code);
    EXPECT_EQ(model.sentTo(), "new@example.com");
    EXPECT_EQ(model.email(), "  new@example.com\n");
    EXPECT_EQ(model.validMinutes(), 10);
    EXPECT_EQ(model.secondsUntilResend(), 30);
    clock.advance(29500ms);
    EXPECT_EQ(model.secondsUntilResend(), 1);
    clock.advance(500ms);
    EXPECT_EQ(model.secondsUntilResend(), 0);

    // A resend goes to the address the code went to, whatever the field says now.
    model.setEmail(QStringLiteral("other@example.com"));
    codes[QStringLiteral("new@example.com")].expiresInSeconds = 59;
    ASSERT_TRUE(awaitTask(model.sendCode(*auth)).ok());
    EXPECT_TRUE(model.resent());
    EXPECT_EQ(model.validMinutes(), 1);
    EXPECT_FALSE(codes.contains(QStringLiteral("other@example.com")));

    // A refused code is emptied for retyping.
    model.setCodeText(QStringLiteral("00000000"));
    ASSERT_TRUE(model.codeTextChanged());
    auto refused = awaitTask(model.verifyCode(*auth));
    ASSERT_TRUE(refused.errorAs<APIError>());
    EXPECT_EQ(model.digits(), "");

    // The right code for an address without an account asks for a name first.
    model.setCodeText(codes.value(QStringLiteral("new@example.com")).code);
    ASSERT_TRUE(model.codeTextChanged());
    ASSERT_TRUE(awaitTask(model.verifyCode(*auth)).ok());
    EXPECT_EQ(model.step(), EmailSignIn::Step::Name);
    EXPECT_EQ(auth->phaseKind(), Phase::Loading);

    model.setName(QStringLiteral("   "));
    EXPECT_FALSE(model.hasName());
    model.setName(QStringLiteral(" Nia \n"));
    ASSERT_TRUE(awaitTask(model.createAccount(*auth)).ok());
    EXPECT_EQ(auth->phaseKind(), Phase::SignedIn);
    EXPECT_EQ(auth->phase().user()->displayName, "Nia");

    model.useAnotherAddress();
    EXPECT_EQ(model.step(), EmailSignIn::Step::Email);
    EXPECT_EQ(model.email(), "other@example.com");
    EXPECT_EQ(model.name(), "");
    EXPECT_FALSE(model.resent());
}
