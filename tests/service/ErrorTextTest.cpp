#include <gtest/gtest.h>

#include "service/APIError.h"
#include "service/ErrorText.h"
#include "service/L10n.h"
#include "service/ServiceJson.h"
#include "service/TransportError.h"

namespace {

template<typename E> std::exception_ptr failure(E error)
{
    return std::make_exception_ptr(std::move(error));
}

// Each failure the service layer knows has one text, and it is translated
// (the table holding it is the one the service layer ships).
TEST(ErrorText, OneTranslatedTextPerFailure)
{
    using Kind = TransportError::Kind;
    const struct
    {
        const char *name;
        std::exception_ptr error;
        const char *english;
    } cases[] = {
        {"time-out", failure(TransportError(Kind::timedOut)), "The server took too long to answer."},
        {"refused", failure(TransportError(Kind::cannotConnect)), "The server couldn't be reached."},
        {"no such host", failure(TransportError(Kind::hostNotFound)), "The server couldn't be reached."},
        {"dropped", failure(TransportError(Kind::connectionLost)), "The network connection was lost."},
        {"TLS", failure(TransportError(Kind::secureConnectionFailed)),
         "A secure connection to the server could not be made."},
        {"not HTTP", failure(TransportError(Kind::badServerResponse)),
         "The server sent an answer Brevanto can't read."},
        {"proxy", failure(TransportError(Kind::proxyRefused)),
         "The proxy server refused the connection. Check your proxy settings."},
        {"other", failure(TransportError(Kind::other)), "The server couldn't be reached."},
        {"cancelled request", failure(TransportError(Kind::cancelled)), "The request was cancelled."},
        {"called off", failure(CancellationError()), "The request was cancelled."},
        {"unreadable answer", failure(DecodeError(QStringLiteral("id"), QStringLiteral("missing"))),
         "The service sent an answer that couldn't be read."},
        {"anything else", failure(std::runtime_error("disk on fire")), "Something went wrong."},
        {"nothing", nullptr, "Something went wrong."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        L10n::shared()->setPreference(QStringLiteral("en"));
        EXPECT_EQ(errorText(c.error), QString::fromUtf8(c.english));
        L10n::shared()->setPreference(QStringLiteral("de"));
        const QString german = errorText(c.error);
        EXPECT_FALSE(german.isEmpty());
        EXPECT_NE(german, QString::fromUtf8(c.english));
    }
    L10n::shared()->setPreference(QStringLiteral("en"));
}

// A service error is its own text, in any language.
TEST(ErrorText, ServiceErrorShowsItsMessage)
{
    L10n::shared()->setPreference(QStringLiteral("de"));
    EXPECT_EQ(errorText(failure(
                  APIError(409, QStringLiteral("meeting_locked"), QStringLiteral("Dieses Meeting ist gesperrt.")))),
              QStringLiteral("Dieses Meeting ist gesperrt."));
    L10n::shared()->setPreference(QStringLiteral("en"));
}

} // namespace
