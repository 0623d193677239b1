/*
 * Turns sign-in and calendar error codes into sentences for the user. Codes are compared exactly,
 * case included, and one that matches nothing, an empty one too, gets a general sentence asking to
 * try again. Nothing is kept between calls.
 */
#include "accounts/AccountTexts.h"

#include "service/L10n.h"

QString ssoProviderName(SSOProvider provider)
{
    // With no default case, a compiler that checks enum switches can report a provider added
    // without a name. A value outside the enumerators gets an empty string.
    switch (provider) {
    case SSOProvider::Microsoft:
        return QStringLiteral("Microsoft");
    case SSOProvider::Google:
        return QStringLiteral("Google");
    case SSOProvider::Apple:
        return QStringLiteral("Apple");
    }
    return {};
}

QString ssoErrorMessage(const QString &code, SSOProvider provider)
{
    const QString name = ssoProviderName(provider);
    // The name is filled in after the lookup, so localized() gets the same text for each provider:
    // with Google, %1 becomes "Google account" in the untranslated sentence.
    if (code == QLatin1String("sso_no_email"))
        return localized(u"Your %1 account has no email address.").arg(name);
    if (code == QLatin1String("sso_email_unverified"))
        return localized(u"%1 could not confirm your email address, so it can't be linked to your account.").arg(name);
    // This text has no %1, so arg() is left out; QString would warn about a missing marker.
    if (code == QLatin1String("sso_code_invalid"))
        return localized(u"Sign-in took too long. Please try again.");
    if (code == QLatin1String("account_pending_deletion"))
        return localized(
            u"This account is scheduled for deletion. Use the link in the email we sent you to restore it.");
    if (code == QLatin1String("auth_method_disabled"))
        return localized(u"Your organization doesn't allow signing in with %1. Sign in another way.").arg(name);
    if (code == QLatin1String("account_blocked"))
        return localized(u"Your organization has blocked this account. Contact your administrator.");
    if (code == QLatin1String("sso_cancelled"))
        return localized(u"Signing in with %1 was cancelled in the browser. Please try again.").arg(name);
    return localized(u"Signing in with %1 failed. Please try again.").arg(name);
}

QString calendarConnectErrorMessage(const QString &reason)
{
    if (reason == QLatin1String("admin_consent"))
        return localized(u"Your organization's admin has to approve Brevanto before you can connect this calendar.");
    if (reason == QLatin1String("denied"))
        return localized(u"You didn't give Brevanto access to your calendar.");
    if (reason == QLatin1String("missing_scope"))
        return localized(u"Brevanto needs access to your calendar. Try again and leave calendar access ticked.");
    return localized(u"Connecting the calendar didn't work. Please try again.");
}
