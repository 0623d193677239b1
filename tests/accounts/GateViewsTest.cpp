#include "AccountViewsFixture.h"

using namespace std::chrono_literals;
using Phase = AuthStore::PhaseKind;

namespace {

class GateViewsTest : public AccountViewTest
{
protected:
    // Ada signed in with the given access and terms.
    void signInAda(const char *access, bool termsAccepted = true)
    {
        // The record changes before the sign-in, so the session starts out with these values.
        standin.user(QStringLiteral("u1"))->access = QString::fromLatin1(access);
        standin.user(QStringLiteral("u1"))->termsAccepted = termsAccepted;
        signInAs(QStringLiteral("ada"), QStringLiteral("secret-1"));
        // An access check can still be running after the sign-in. Clearing the log before it ends
        // could leave its GET in the counts that the tests make later.
        QTRY_VERIFY(!auth->isAccessCheckRunning());
        standin.clearLog();
    }
};

}

TEST_F(GateViewsTest, BetaViewForEachAccess)
{
    struct Case
    {
        const char *access;
        const char *title;
        bool addressBox, requestButton, checkButton;
        // True where the view itself asks the service for the current access once it is loaded.
        bool checksOnScreen;
    };
    const Case cases[] = {
        {"new", "Brevanto is in closed beta", true, true, false, false},
        {"requested", "Thank you for your request", false, false, true, true},
        {"denied", "No access for now", false, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.access);
        // Assigning the new scene destroys the one from the previous case, so the old view is gone
        // before the user changes and can't add requests to this case's log.
        scene = std::make_unique<QmlScene>(QSize(380, 560));
        signInAda(c.access);
        ASSERT_TRUE(load("BetaView", auth.get()));
        EXPECT_EQ(text("headerTitle"), QString::fromLatin1(c.title));
        EXPECT_EQ(shows("addressBox"), c.addressBox);
        EXPECT_EQ(shows("requestAccess"), c.requestButton);
        EXPECT_EQ(shows("checkAgain"), c.checkButton);
        EXPECT_TRUE(shows("signOut"));
        if (c.addressBox) {
            EXPECT_EQ(text("addressText"), "ada@example.com");
        }
        if (QLatin1String(c.access) == QLatin1String("requested")) {
            EXPECT_EQ(text("headerExplanation"),
                      QStringLiteral("We'll send an email to ada@example.com as soon as your access is approved."));
        }
        // The log was cleared before the view was loaded, so this counts only the view's own
        // check: one for "requested" and "denied", none for "new".
        QTRY_COMPARE(standin.count("GET", "/v1/auth/me"), c.checksOnScreen ? 1 : 0);
        shoot(QStringLiteral("beta-%1").arg(QLatin1String(c.access)));
    }
}

TEST_F(GateViewsTest, RequestAccessThenAFailedCheck)
{
    signInAda("new");
    ASSERT_TRUE(load("BetaView", auth.get()));

    // The pressed button keeps its size behind a spinner; signing out waits.
    standin.addFault(StandinFault::slow("POST", "/v1/account/access-request", 400ms));
    // Measured before the press, to compare with the width while the spinner shows.
    const qreal width = item("requestAccess")->width();
    key(Qt::Key_Tab);
    EXPECT_TRUE(hasFocus("requestAccess"));
    key(Qt::Key_Return);
    QTRY_VERIFY(shows("buttonSpinner"));
    EXPECT_EQ(item("requestAccess")->width(), width);
    EXPECT_FALSE(item("signOut")->isEnabled());
    shoot(QStringLiteral("beta-requesting"));
    // The reply moves the account from "new" to "requested", which also brings up the checkAgain
    // button used below.
    QTRY_COMPARE(text("headerTitle"), QStringLiteral("Thank you for your request"));
    EXPECT_TRUE(item("signOut")->isEnabled());

    // A failing check shows the red line; pressing again clears it at once.
    standin.addFault(StandinFault::failWith("GET", "/v1/auth/me", 500, QStringLiteral("server_busy"),
                                            QStringLiteral("The service is busy. Try again soon.")));
    click("checkAgain");
    QTRY_COMPARE(text("errorLine"), QStringLiteral("The service is busy. Try again soon."));
    shoot(QStringLiteral("beta-check-failed"));
    // Holding the reply for 300 ms makes sure that the error line goes because of the press and
    // not because a good answer arrived.
    standin.addFault(StandinFault::slow("GET", "/v1/auth/me", 300ms));
    click("checkAgain");
    EXPECT_FALSE(shows("errorLine"));
    // The button comes back once the slow check has ended.
    QTRY_VERIFY(item("checkAgain")->isEnabled());
}

TEST_F(GateViewsTest, DeniedRequestShowsTheRefusalWithoutAnError)
{
    signInAda("new");
    ASSERT_TRUE(load("BetaView", auth.get()));
    // The view was loaded while the access was still "new", so it learns of the denial only from
    // the answer to its own request.
    standin.user(QStringLiteral("u1"))->access = QStringLiteral("denied");
    click("requestAccess");
    QTRY_COMPARE(text("headerTitle"), QStringLiteral("No access for now"));
    // A denial is a state of the account with its own title, so the error line stays hidden.
    EXPECT_FALSE(shows("errorLine"));
    EXPECT_FALSE(shows("requestAccess"));
}

TEST_F(GateViewsTest, TermsAcceptedAfterAFailure)
{
    signInAda("approved", false);
    ASSERT_TRUE(load("TermsView", auth.get()));
    // The view checks the access once on loading. This waits for that request before the view is
    // used.
    QTRY_COMPARE(standin.count("GET", "/v1/auth/me"), 1);
    EXPECT_FALSE(item("continue")->isEnabled());
    shoot(QStringLiteral("terms"));

    // The agreement by keyboard: Tab past the two links, Space ticks it.
    key(Qt::Key_Tab);
    EXPECT_TRUE(hasFocus("termsLink"));
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    EXPECT_TRUE(hasFocus("agreement"));
    key(Qt::Key_Space);
    EXPECT_TRUE(item("agreement")->property("checked").toBool());
    EXPECT_TRUE(item("continue")->isEnabled());

    standin.addFault(StandinFault::failWith("POST", "/v1/account/terms-acceptance", 500, QStringLiteral("server_busy"),
                                            QStringLiteral("The service is busy. Try again soon.")));
    click("continue");
    QTRY_COMPARE(text("errorLine"), QStringLiteral("The service is busy. Try again soon."));
    // The tick survives the failure, so Continue can be pressed again without agreeing a second
    // time.
    EXPECT_TRUE(item("agreement")->property("checked").toBool());
    shoot(QStringLiteral("terms-failed"));

    // The 400 ms keep the acceptance pending while the checks below look at the locked controls.
    standin.addFault(StandinFault::slow("POST", "/v1/account/terms-acceptance", 400ms));
    click("continue");
    EXPECT_FALSE(shows("errorLine"));
    EXPECT_FALSE(item("agreement")->isEnabled());
    EXPECT_FALSE(item("signOut")->isEnabled());
    shoot(QStringLiteral("terms-accepting"));
    // The outcome is read from the store: it has an active user once the terms are accepted.
    QTRY_VERIFY(auth->activeUser().has_value());
}

TEST_F(GateViewsTest, TermsLinksFollowTheLanguageAndOpenOnlyHttps)
{
    signInAda("approved", false);
    ASSERT_TRUE(load("TermsView", auth.get()));
    click("termsLink");
    // The language changes while the view stays loaded, so the second link must use the language
    // at the time of the click: /en/terms/ first, then /de/privacy/.
    L10n::shared()->setPreference(QStringLiteral("de"));
    click("privacyLink");
    ASSERT_EQ(links.opened.size(), 2);
    EXPECT_EQ(links.opened[0].scheme(), "https");
    EXPECT_TRUE(links.opened[0].path().endsWith("/en/terms/")) << links.opened[0].toString().toStdString();
    EXPECT_TRUE(links.opened[1].path().endsWith("/de/privacy/")) << links.opened[1].toString().toStdString();

    for (const char *address : {"http://example.com/terms/", "file:///etc/passwd", "javascript:alert(1)"})
        EXPECT_FALSE(WebLinks::openInBrowser(QUrl(QString::fromLatin1(address)))) << address;
    // Still the two from the clicks, so none of the three refused addresses was opened.
    EXPECT_EQ(links.opened.size(), 2);
}

TEST_F(GateViewsTest, SignOutFromTheTermsView)
{
    signInAda("approved", false);
    ASSERT_TRUE(load("TermsView", auth.get()));
    click("signOut");
    QTRY_COMPARE(auth->phaseKind(), Phase::SignedOut);
    // The view is still loaded after the sign-out, so its button has to come out of the waiting
    // state too.
    QTRY_VERIFY(item("signOut")->isEnabled());
}

// The views go while their actions wait; the actions finish, nothing touches
// the views afterwards.
TEST_F(GateViewsTest, ClosedWhileWaiting)
{
    signInAda("new");
    ASSERT_TRUE(load("BetaView", auth.get()));
    standin.addFault(StandinFault::slow("POST", "/v1/account/access-request", 300ms));
    click("requestAccess");
    // The request is still held by the service when the view is destroyed. The store lives on, so
    // the result is read there.
    scene.reset();
    QTRY_COMPARE(auth->phase().user()->access, User::Access::Requested);

    // The approval happens at the service only. The checkAccess below brings it into the store
    // before the terms view is loaded.
    standin.user(QStringLiteral("u1"))->access = QStringLiteral("approved");
    standin.user(QStringLiteral("u1"))->termsAccepted = false;
    ASSERT_TRUE(awaitTask(auth->checkAccess()).ok());
    scene = std::make_unique<QmlScene>(QSize(380, 560));
    ASSERT_TRUE(load("TermsView", auth.get()));
    // The terms view starts its own check on loading. Letting it finish keeps it apart from the
    // acceptance that follows.
    QTRY_VERIFY(!auth->isAccessCheckRunning());
    standin.addFault(StandinFault::slow("POST", "/v1/account/terms-acceptance", 300ms));
    // Continue is enabled only with the agreement ticked, so this click has to come first.
    click("agreement");
    click("continue");
    scene.reset();
    QTRY_VERIFY(auth->activeUser().has_value());
}
