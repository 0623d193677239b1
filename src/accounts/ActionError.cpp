#include "accounts/ActionError.h"

#include "accounts/BrowserFlowError.h"
#include "platform/BrowserLauncher.h"
#include "platform/WebAuthSession.h"
#include "service/APIError.h"
#include "service/L10n.h"
#include "service/ServiceJson.h"
#include "service/TransportError.h"

namespace {

QString transportText(TransportError::Kind kind)
{
    using Kind = TransportError::Kind;
    switch (kind) {
    case Kind::timedOut:
        return localized(u"The server took too long to answer. Please try again.");
    case Kind::cannotConnect:
    case Kind::hostNotFound:
    case Kind::connectionLost:
        return localized(u"Can't reach the server. Check your internet connection and try again.");
    case Kind::secureConnectionFailed:
        return localized(u"A secure connection to the server could not be made.");
    case Kind::badServerResponse:
        return localized(u"The server sent an answer Brevanto can't read.");
    case Kind::cancelled:
        return localized(u"The request was cancelled.");
    case Kind::proxyRefused:
    case Kind::proxyAuthenticationRequired:
        return TransportError::proxyText(kind);
    case Kind::other:
        break;
    }
    return localized(u"Something went wrong. Please try again.");
}

QString browserText(WebAuthSession::Error::Kind kind)
{
    using Kind = WebAuthSession::Error::Kind;
    switch (kind) {
    case Kind::Cancelled: return localized(u"The browser sign-in was cancelled.");
    case Kind::TimedOut: return BrowserFlowError(BrowserFlowError::Kind::TimedOut).message();
    case Kind::NoBrowser: return BrowserFlowError(BrowserFlowError::Kind::NoBrowser).message();
    case Kind::NoCallback: return BrowserFlowError(BrowserFlowError::Kind::NoCallback).message();
    case Kind::UnsafeAddress: return BrowserFlowError(BrowserFlowError::Kind::UnsafeAddress).message();
    }
    return localized(u"Something went wrong. Please try again.");
}

}

QString actionErrorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.message();
    } catch (const BrowserFlowError &e) {
        return e.message();
    } catch (const WebAuthSession::Error &e) {
        return browserText(e.kind());
    } catch (const TransportError &e) {
        return transportText(e.kind());
    } catch (const CancellationError &) {
        return localized(u"The request was cancelled.");
    } catch (const DecodeError &e) {
        return e.localizedDescription();
    } catch (...) {
    }
    return localized(u"Something went wrong. Please try again.");
}

std::optional<QUrl> actionErrorAddress(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        if (e.url() && isOpenableAddress(*e.url(), false))
            return e.url();
    } catch (...) {
    }
    return std::nullopt;
}
