/*
 * Turns a caught exception into one sentence for the user by rethrowing it and letting the catch
 * clauses sort it by type. Connection failures go on to transportText, which chooses by kind.
 */
#include "service/ErrorText.h"

#include "service/APIError.h"
#include "service/L10n.h"
#include "service/ServiceJson.h"
#include "service/TransportError.h"

namespace {

QString transportText(TransportError::Kind kind)
{
    using Kind = TransportError::Kind;
    // Without a default, a compiler that checks enum switches can point out a new kind that has no
    // text; until then it gets the sentence after the switch.
    switch (kind) {
    case Kind::timedOut:
        return localized(u"The server took too long to answer.");
    case Kind::cannotConnect:
    case Kind::hostNotFound:
        return localized(u"The server couldn't be reached.");
    case Kind::connectionLost:
        return localized(u"The network connection was lost.");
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
    // Nothing more is known than that no answer came.
    return localized(u"The server couldn't be reached.");
}

}

QString errorText(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is undefined, so null skips the try and gets the general
    // text.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const APIError &e) {
            return e.message();
        } catch (const TransportError &e) {
            return transportText(e.kind());
        } catch (const DecodeError &e) {
            return e.localizedDescription();
        } catch (const CancellationError &) {
            // Same sentence as for a TransportError of kind cancelled, so both forms of
            // cancellation read alike.
            return localized(u"The request was cancelled.");
        } catch (...) {}
    }
    // Reached for null and for exceptions of types not listed above, whose own what() text is not
    // shown.
    return localized(u"Something went wrong.");
}
