/*
 * Words the failures of a browser flow. The constructor keeps the kind and its English text;
 * message finds the text by kind again and passes it through localized, so translation happens
 * when the message is asked for, not when the error is thrown.
 */
#include "accounts/BrowserFlowError.h"

#include "service/L10n.h"

namespace {

// Returns string literals, which stay valid for the whole run. Keep them within Latin-1, because
// message decodes them that way.
const char *english(BrowserFlowError::Kind kind)
{
    switch (kind) {
    case BrowserFlowError::Kind::NoSecureRandom:
        return "This computer could not create a secure sign-in key. Please try again.";
    case BrowserFlowError::Kind::NoBrowser:
        return "No web browser could be opened. Check your default browser and try again.";
    case BrowserFlowError::Kind::NoCallback:
        return "Brevanto cannot receive the answer from your browser. Restart Brevanto and try again.";
    case BrowserFlowError::Kind::UnsafeAddress:
        return "The service sent an address that is not secure, so Brevanto did not open it.";
    case BrowserFlowError::Kind::TimedOut:
        return "The browser did not come back in time. Please try again.";
    case BrowserFlowError::Kind::AccountChanged:
        return "You signed in with another account while the browser was open. Please try again.";
    }
    return "Signing in failed. Please try again.";
}

}

BrowserFlowError::BrowserFlowError(Kind kind) : m_kind(kind), m_what(english(kind)) {}

QString BrowserFlowError::message() const
{
    return localized(QString::fromLatin1(english(m_kind)));
}
