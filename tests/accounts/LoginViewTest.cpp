#include "AccountViewsFixture.h"
#include "accounts/SignInController.h"

using namespace std::chrono_literals;
using Phase = AuthStore::PhaseKind;

namespace {

class LoginViewTest : public AccountViewTest
{
protected:
    // Waits until the providers have arrived and the layout is done, so that positions and clicks
    // are right. It can't be used where loading the providers is meant to fail, since the method
    // list doesn't show then.
    void loadLogin()
    {
        ASSERT_TRUE(load("LoginView", auth.get()));
        QTRY_VERIFY(shows("methodList"));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(&scene->window()));
    }
};

}

TEST_F(LoginViewTest, MethodsFollowWhatTheServiceOffers)
{
    // A reference, so writing to it changes what the service offers. The first values must be set
    // before the view loads and asks for them.
    auto &providers = standin.part<StandinAuth>().providers;
    providers[QStringLiteral("apple")] = true;
    providers[QStringLiteral("google")] = false;
    loadLogin();
    EXPECT_TRUE(shows("sso-microsoft"));
    EXPECT_FALSE(shows("sso-google"));
    EXPECT_TRUE(shows("sso-apple"));
    // Mapped to the scene so that both positions share one origin; the smaller y is the higher
    // button.
    EXPECT_LT(item("sso-microsoft")->mapToScene({}).y(), item("sso-apple")->mapToScene({}).y());
    // Each provider's button carries its own mark, drawn.
    for (const char *provider : {"sso-microsoft", "sso-apple"}) {
        QQuickItem *mark = QmlScene::find(item(provider), QStringLiteral("buttonMark"));
        ASSERT_TRUE(mark) << provider;
        EXPECT_TRUE(mark->isVisible()) << provider;
        QTRY_COMPARE(mark->property("status").toInt(), 1); // Image.Ready
    }
    EXPECT_NE(QmlScene::find(item("sso-microsoft"), QStringLiteral("buttonMark"))->property("source"),
              QmlScene::find(item("sso-apple"), QStringLiteral("buttonMark"))->property("source"));
    EXPECT_TRUE(shows("emailMethod"));
    EXPECT_TRUE(shows("passwordMethod"));
    EXPECT_FALSE(shows("connecting"));
    providers[QStringLiteral("google")] = true;
    providers[QStringLiteral("apple")] = false;
    auth->setNotice(QStringLiteral("Your session ended. Please sign in again."));
    QTRY_VERIFY(shows("noticeLine"));
    shoot(QStringLiteral("login-methods-notice"));

    // The e-mail button wants an "@" somewhere in the trimmed address; Return
    // without one sends nothing.
    EXPECT_FALSE(item("continueWithEmail")->isEnabled());
    type("emailField", QStringLiteral("ada"));
    key(Qt::Key_Return);
    EXPECT_EQ(standin.count("POST", "/v1/auth/email/start"), 0);
    type("emailField", QStringLiteral("@"));
    EXPECT_TRUE(item("continueWithEmail")->isEnabled());
}

TEST_F(LoginViewTest, PasswordWrongThenRight)
{
    loadLogin();
    shoot(QStringLiteral("login-methods"));
    // Both fields are still empty here.
    EXPECT_FALSE(item("passwordSignIn")->isEnabled());

    // Keyboard only: the login, Tab to the password, Return signs in.
    type("loginField", QStringLiteral("ada"));
    key(Qt::Key_Tab);
    EXPECT_TRUE(hasFocus("passwordField"));
    typeKeys(QStringLiteral("wrong"));
    key(Qt::Key_Return);
    QTRY_COMPARE(text("errorLine"), QStringLiteral("The e-mail address or password is wrong."));
    // A refused password leaves the phase as it was, and the login stays in its field for the next
    // try.
    EXPECT_EQ(auth->phaseKind(), Phase::Loading);
    EXPECT_EQ(item("loginField")->property("text").toString(), "ada");
    shoot(QStringLiteral("login-password-error"));

    // While the sign-in runs the view is disabled and shows it is busy; the
    // error line goes at once.
    standin.addFault(StandinFault::slow("POST", "/v1/auth/login", 400ms));
    // Setting the property replaces whatever the field still holds from the failed try.
    item("passwordField")->setProperty("text", QStringLiteral("secret-1"));
    click("passwordSignIn");
    EXPECT_TRUE(shows("busyIndicator"));
    EXPECT_FALSE(item("loginContent")->isEnabled());
    EXPECT_FALSE(shows("errorLine"));
    shoot(QStringLiteral("login-busy"));
    QTRY_COMPARE(auth->phaseKind(), Phase::SignedIn);
    EXPECT_EQ(auth->phase().user()->id, "u1");
}

TEST_F(LoginViewTest, EmailCodeResendAndName)
{
    // The code for an address is read from here later, as the user would read it from the mail.
    auto &codes = standin.part<StandinAuth>().emailCodes;
    loadLogin();
    // The spaces around the address are dropped before sending: the code is found below under the
    // bare address.
    type("emailField", QStringLiteral(" nia@example.com "));
    key(Qt::Key_Return);
    QTRY_VERIFY(shows("codeStep"));
    EXPECT_FALSE(shows("methodList"));
    QTRY_VERIFY(hasFocus("codeField"));

    // The resend waits for the service's 30 seconds.
    QTRY_COMPARE(text("resendCode"), QStringLiteral("New code in 30 s"));
    EXPECT_FALSE(item("resendCode")->isEnabled());
    shoot(QStringLiteral("login-code"));
    // 30 s less 12 s leaves 18 s, and the next 18 s bring the wait to zero, which turns the
    // countdown into a working button.
    clock.advance(12s);
    QTRY_COMPARE(text("resendCode"), QStringLiteral("New code in 18 s"));
    clock.advance(18s);
    QTRY_COMPARE(text("resendCode"), QStringLiteral("Send a new code"));
    ASSERT_TRUE(item("resendCode")->isEnabled());
    click("resendCode");
    QTRY_VERIFY(shows("resentLine"));
    // One start for the first code and one for the resend.
    EXPECT_EQ(standin.count("POST", "/v1/auth/email/start"), 2);
    // The click was on the resend button, so the field needs the focus back before the digits are
    // typed.
    QTRY_VERIFY(hasFocus("codeField"));

    // Seven digits leave the button off; a wrong eighth empties the field,
    // shows the refusal (hiding the "new code" line) and gives the field the
    // keyboard again.
    typeKeys(QStringLiteral("1234567"));
    // The digits are shown in groups of four.
    EXPECT_EQ(text("codeField"), "1234 567");
    EXPECT_FALSE(item("verifyCode")->isEnabled());
    key(Qt::Key_Return);
    EXPECT_EQ(standin.count("POST", "/v1/auth/email/verify"), 0);
    // The eighth digit sends the code by itself, without Return.
    typeKeys(QStringLiteral("9"));
    QTRY_VERIFY(!text("errorLine").isEmpty());
    EXPECT_EQ(text("codeField"), "");
    EXPECT_FALSE(shows("resentLine"));
    QTRY_VERIFY(hasFocus("codeField"));
    shoot(QStringLiteral("login-code-refused"));

    // A pasted code with separators is verified once, without a key press; a
    // new address then needs a name.
    const QString code = codes.value(QStringLiteral("nia@example.com")).code;
    // Breaks the code up with a dash and a space: 12345678 would become "1234-56 78".
    QGuiApplication::clipboard()->setText(code.left(4) + u'-' + code.mid(4, 2) + u' ' + code.mid(6));
    key(Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY(shows("nameStep"));
    // The refused code was the first request, so the paste sent exactly one more.
    EXPECT_EQ(standin.count("POST", "/v1/auth/email/verify"), 2);
    QTRY_VERIFY(hasFocus("nameField"));

    typeKeys(QStringLiteral("   "));
    EXPECT_FALSE(item("createAccount")->isEnabled());
    shoot(QStringLiteral("login-name"));
    // These keys follow the three spaces already in the field, so the spaces on both sides must be
    // trimmed for the account to be named "Nia".
    typeKeys(QStringLiteral("Nia "));
    key(Qt::Key_Return);
    QTRY_COMPARE(auth->phaseKind(), Phase::SignedIn);
    EXPECT_EQ(auth->phase().user()->displayName, "Nia");
}

TEST_F(LoginViewTest, AnotherAddressKeepsTheTypedAddressAndTheError)
{
    loadLogin();
    type("emailField", QStringLiteral("ada@example.com"));
    click("continueWithEmail");
    QTRY_VERIFY(shows("codeStep"));
    QTRY_VERIFY(hasFocus("codeField"));
    // Eight digits are a complete code, so they are sent at once and refused.
    typeKeys(QStringLiteral("00000000"));
    QTRY_VERIFY(!text("errorLine").isEmpty());
    // Kept for comparing after Escape, because the message has to survive the step back to the
    // method list.
    const QString error = text("errorLine");
    key(Qt::Key_Escape);
    QTRY_VERIFY(shows("methodList"));
    EXPECT_EQ(text("emailField"), "ada@example.com");
    EXPECT_EQ(text("errorLine"), error);
}

TEST_F(LoginViewTest, ProvidersLoadAgainUntilTheServiceAnswers)
{
    // The fault covers two requests, so the first load and the first retry fail and the third load
    // succeeds. It carries no message, so the view shows its own.
    standin.addFault(StandinFault::failWith("GET", "/v1/auth/providers", 503, {}, {}, 2));
    // Not loadLogin, which would wait for the method list that can't show yet.
    ASSERT_TRUE(load("LoginView", auth.get()));
    QTRY_COMPARE(text("errorLine"), SignInController::retryMessage);
    EXPECT_TRUE(shows("connecting"));
    EXPECT_EQ(text("connectingText"), QStringLiteral("Connecting to 127.0.0.1…"));
    EXPECT_FALSE(shows("methodList"));
    shoot(QStringLiteral("login-connecting"));

    // One more load every 3 seconds of the clock.
    QTRY_COMPARE(clock.sleeperCount(), 1u);
    clock.advance(3s);
    QTRY_COMPARE(standin.count("GET", "/v1/auth/providers"), 2);
    EXPECT_TRUE(shows("connecting"));
    // The next retry must already be waiting on the clock. Advancing earlier would pass the 3 s
    // before its wait had begun, and the third load wouldn't come.
    QTRY_COMPARE(clock.sleeperCount(), 1u);
    clock.advance(3s);
    QTRY_VERIFY(shows("methodList"));
    EXPECT_FALSE(shows("errorLine"));
    EXPECT_EQ(standin.count("GET", "/v1/auth/providers"), 3);
}

TEST_F(LoginViewTest, BrowserSignInCancelledShowsNothing)
{
    browser.onOpen = nullptr; // the user does nothing in the browser
    loadLogin();
    click("sso-microsoft");
    QTRY_VERIFY2(shows("browserStep"), qPrintable(text("errorLine")));
    EXPECT_EQ(browser.opened.size(), 1);
    // The cancel button has the focus while loginContent is disabled, so the keyboard can still
    // end the wait.
    EXPECT_TRUE(hasFocus("cancelBrowser"));
    EXPECT_FALSE(item("loginContent")->isEnabled());
    shoot(QStringLiteral("login-browser"));

    key(Qt::Key_Escape);
    QTRY_VERIFY(!shows("browserStep"));
    QTRY_VERIFY(item("loginContent")->isEnabled());
    EXPECT_FALSE(shows("errorLine"));
    // Cancelling is the user's own choice: no message, and the phase is unchanged.
    EXPECT_EQ(auth->phaseKind(), Phase::Loading);

    // Through to the end, the browser going back to the app.
    browser.onOpen = [this](const QUrl &url) { browserRun.emplace(followToApp(url)); };
    // The user the service signs in when the browser answers.
    standin.part<StandinAuth>().ssoUserId = QStringLiteral("u2");
    // Pressing the same button again also shows that the cancelled attempt doesn't block a new
    // one.
    click("sso-microsoft");
    QTRY_COMPARE(auth->phaseKind(), Phase::SignedIn);
    // The callback program exits with 0 when the app took the address.
    EXPECT_EQ(browserExitCode(), 0);
}

// A service error that carries an address opens it instead of showing a message.
TEST_F(LoginViewTest, ServiceErrorWithAnAddressOpensIt)
{
    loadLogin();
    standin.addFault(StandinFault::failWithBody(
        "POST", "/v1/auth/login", 403,
        R"({"error":"plan_change_required","message":"Restore it first.","url":"https://app.brevanto.com/restore"})"));
    // These are the right login and password, so the refusal comes from the fault alone.
    type("loginField", QStringLiteral("ada"));
    type("passwordField", QStringLiteral("secret-1"));
    key(Qt::Key_Return);
    QTRY_VERIFY(item("loginContent")->isEnabled());
    // Checked before first() is used; a failure prints the message that was shown instead.
    ASSERT_EQ(links.opened.size(), 1) << text("errorLine").toStdString();
    EXPECT_EQ(links.opened.first(), QUrl(QStringLiteral("https://app.brevanto.com/restore")));
    QTRY_VERIFY(item("loginContent")->isEnabled());
    EXPECT_FALSE(shows("errorLine"));
}

// The view goes while its sign-in waits: the sign-in still completes and
// nothing touches the view afterwards.
TEST_F(LoginViewTest, ClosedWhileSigningIn)
{
    loadLogin();
    standin.addFault(StandinFault::slow("POST", "/v1/auth/login", 300ms));
    type("loginField", QStringLiteral("ada"));
    type("passwordField", QStringLiteral("secret-1"));
    key(Qt::Key_Return);
    // Proves that the sign-in is really running before the view is destroyed.
    ASSERT_FALSE(item("loginContent")->isEnabled());
    // Only the view goes. The store finishes the sign-in, so the result is read there.
    scene.reset();
    QTRY_COMPARE(auth->phaseKind(), Phase::SignedIn);
}
