/*
 * Checks the PKCE verifier and challenge pair, and the texts shown for sign-in and calendar error
 * codes. These are plain function calls, with no service or view.
 */
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "accounts/AccountTexts.h"
#include "accounts/Pkce.h"
#include "platform/SecureRandom.h"

namespace {

// A random source that fails and leaves the buffer unfilled, for checking that makePKCE then
// returns nothing.
struct BrokenRandom final : SecureRandom
{
    bool fill(std::span<std::byte>) override { return false; }
};

}

TEST(Pkce, VerifierAndS256Challenge)
{
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));

    // A SHA-256 digest is 32 bytes, or 256 bits. At 6 bits a character, Base64url without padding
    // needs 43 characters.
    const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const auto a = makePKCE();
    const auto b = makePKCE();
    // Both results can be empty, so this must hold before they are dereferenced.
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(urlSafe.match(a->verifier).hasMatch()) << a->verifier.toStdString();
    EXPECT_TRUE(urlSafe.match(a->challenge).hasMatch());
    EXPECT_EQ(a->challenge, pkceChallenge(a->verifier));
    EXPECT_NE(a->verifier, b->verifier);

    BrokenRandom broken;
    EXPECT_FALSE(makePKCE(&broken)) << "never a verifier from a failed random source";
}

TEST(AccountTexts, SingleSignOnAndCalendarReasons)
{
    struct Case
    {
        const char *code;
        SSOProvider provider;
        const char *text;
    };
    // The last row differs from the first only in its capitals. Codes are matched exactly, so it
    // gets the general text.
    const Case sso[] = {
        {"account_blocked", SSOProvider::Google,
         "Your organization has blocked this account. Contact your administrator."},
        {"sso_no_email", SSOProvider::Microsoft, "Your Microsoft account has no email address."},
        {"auth_method_disabled", SSOProvider::Apple,
         "Your organization doesn't allow signing in with Apple. Sign in another way."},
        {"sso_failed", SSOProvider::Google, "Signing in with Google failed. Please try again."},
        {"Account_Blocked", SSOProvider::Google, "Signing in with Google failed. Please try again."},
    };
    // The message is turned into a std::string, so the comparison is by content and not by
    // pointer.
    for (const Case &c : sso)
        EXPECT_EQ(ssoErrorMessage(QString::fromLatin1(c.code), c.provider).toStdString(), c.text) << c.code;

    // "Denied" and "unknown" both fall back to the general text, as only the exact lower-case
    // reasons have their own.
    const std::pair<const char *, const char *> reasons[] = {
        {"denied", "You didn't give Brevanto access to your calendar."},
        {"Denied", "Connecting the calendar didn't work. Please try again."},
        {"admin_consent", "Your organization's admin has to approve Brevanto before you can connect this calendar."},
        {"unknown", "Connecting the calendar didn't work. Please try again."},
    };
    for (const auto &[reason, text] : reasons)
        EXPECT_EQ(calendarConnectErrorMessage(QString::fromLatin1(reason)).toStdString(), text) << reason;
}
