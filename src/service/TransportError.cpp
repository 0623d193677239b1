/*
 * Builds the text that what() returns and turns a failure kind into words. kindName() gives fixed
 * English for what(), while proxyText() gives translated advice for the user.
 */
#include "service/TransportError.h"

#include "service/L10n.h"

TransportError::TransportError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail))
{
    // m_what owns its bytes, so the pointer from what() stays valid as long as the error does.
    m_what = QByteArray(kindName(kind));
    // Reads m_detail because detail has been moved from by now. A time-out with a detail gives
    // "timed out: no answer within 1.5 s".
    if (!m_detail.isEmpty())
        m_what += ": " + m_detail.toUtf8();
}

const char *TransportError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::timedOut:
        return "timed out";
    case Kind::cancelled:
        return "cancelled";
    case Kind::cannotConnect:
        return "cannot connect";
    case Kind::hostNotFound:
        return "host not found";
    case Kind::connectionLost:
        return "connection lost";
    case Kind::secureConnectionFailed:
        return "secure connection failed";
    case Kind::badServerResponse:
        return "bad server response";
    case Kind::proxyRefused:
        return "proxy refused";
    case Kind::proxyAuthenticationRequired:
        return "proxy authentication required";
    case Kind::other:
        break;
    }
    return "network error";
}

QString TransportError::proxyText(Kind kind)
{
    switch (kind) {
    case Kind::proxyRefused:
        return localized(u"The proxy server refused the connection. Check your proxy settings.");
    case Kind::proxyAuthenticationRequired:
        return localized(u"The proxy server asks for a user name and password. Add them to your proxy settings.");
    default:
        return {};
    }
}
