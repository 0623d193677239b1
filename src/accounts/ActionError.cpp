/*
 * Turns a caught exception into what a view can show: a text or an address to open. Both functions
 * rethrow the pointer to sort it by type, so it must not be null. Browser session errors share
 * BrowserFlowError's wording, except for a cancellation.
 */
#include "accounts/ActionError.h"

#include "accounts/BrowserFlowError.h"
#include "platform/BrowserLauncher.h"
#include "platform/WebAuthSession.h"
#include "service/APIError.h"
#include "service/ErrorText.h"
#include "service/L10n.h"

namespace {

QString browserText(WebAuthSession::Error::Kind kind)
{
    using Kind = WebAuthSession::Error::Kind;
    switch (kind) {
    case Kind::Cancelled:
        return localized(u"The browser sign-in was cancelled.");
    case Kind::TimedOut:
        return BrowserFlowError(BrowserFlowError::Kind::TimedOut).message();
    case Kind::NoBrowser:
        return BrowserFlowError(BrowserFlowError::Kind::NoBrowser).message();
    case Kind::NoCallback:
        return BrowserFlowError(BrowserFlowError::Kind::NoCallback).message();
    case Kind::UnsafeAddress:
        return BrowserFlowError(BrowserFlowError::Kind::UnsafeAddress).message();
    }
    // Only a value outside the enum gets here; without a default, compilers can warn of a kind
    // left out.
    return errorText(nullptr);
}

}

QString actionErrorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BrowserFlowError &e) {
        return e.message();
    } catch (const WebAuthSession::Error &e) {
        return browserText(e.kind());
    } catch (...) {}
    return errorText(error);
}

std::optional<QUrl> actionErrorAddress(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        // A missing or refused address falls through to nullopt, as any other exception does.
        if (e.url() && isOpenableAddress(*e.url(), false))
            return e.url();
    } catch (...) {}
    return std::nullopt;
}
