#include <gtest/gtest.h>

#include "service/APIError.h"
#include "service/L10n.h"
#include "service/ServiceJson.h"
#include "service/TransportError.h"

namespace {

struct BodyCase
{
    const char *name;
    int status;
    QByteArray body;
    QString code;
    QString message;
    std::optional<QUrl> url;
    bool transient;
};

class ErrorBodyMapping : public ::testing::TestWithParam<BodyCase>
{};

TEST_P(ErrorBodyMapping, StatusAndBodyBecomeOneError)
{
    L10n::shared()->setPreference(QStringLiteral("en"));
    const BodyCase &c = GetParam();
    const APIError error = makeAPIError(c.body, c.status);
    EXPECT_EQ(error.status(), c.status);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.url(), c.url);
    EXPECT_EQ(isTransient(error), c.transient);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ErrorBodyMapping,
    ::testing::Values(
        BodyCase{"html", 502, "<html>Bad gateway</html>", "error", "Request failed (502)", std::nullopt, true},
        BodyCase{"serverCodeMessageLink", 400,
                 R"({"error":"invalid_input","message":"The title is too long.","url":"https://help.example/title"})",
                 "invalid_input", "The title is too long.", QUrl("https://help.example/title"), false},
        BodyCase{"codeNotFromService", 400, R"({"error":"Invalid Input","message":"Nope","url":"https://x.example/"})",
                 "Invalid Input", "Request failed (400)", std::nullopt, true},
        BodyCase{"codeWithSpace", 400, R"({"error":"bad input"})", "bad input", "Request failed (400)", std::nullopt,
                 true},
        BodyCase{"nullCode", 401, R"({"error":null,"message":"Hello"})", "error", "Request failed (401)", std::nullopt,
                 true},
        BodyCase{"numberCodeMeansNoBody", 400, R"({"error":5,"message":"Hello"})", "error", "Request failed (400)",
                 std::nullopt, true},
        BodyCase{"messageOfWrongTypeMeansNoBody", 409, R"({"error":"conflict","message":["x"]})", "error",
                 "Request failed (409)", std::nullopt, true},
        BodyCase{"arrayBody", 400, "[]", "error", "Request failed (400)", std::nullopt, true},
        BodyCase{"emptyBody", 500, "", "error", "Request failed (500)", std::nullopt, true},
        BodyCase{"serverCodeWithoutMessage", 401, R"({"error":"signed_out"})", "signed_out", "Request failed (401)",
                 std::nullopt, false},
        BodyCase{"rateLimited", 429, R"({"error":"rate_limited","message":"Slow down."})", "rate_limited", "Slow down.",
                 std::nullopt, true},
        BodyCase{"serverErrorWithCode", 503, R"({"error":"maintenance","message":"Back soon."})", "maintenance",
                 "Back soon.", std::nullopt, true},
        BodyCase{"unusableLink", 403, R"({"error":"beta_access_required","message":"Wait.","url":"http://exa mple"})",
                 "beta_access_required", "Wait.", std::nullopt, false},
        BodyCase{"extraMembersIgnored", 404, R"({"error":"not_found","message":"Gone.","detail":{"a":1}})", "not_found",
                 "Gone.", std::nullopt, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ErrorBodyMapping, MessagesFollowTheInterfaceLanguage)
{
    L10n::shared()->setPreference(QStringLiteral("de"));
    EXPECT_EQ(makeAPIError("oops", 502).message(), QStringLiteral("Anfrage fehlgeschlagen (502)"));
    EXPECT_EQ(APIError::signedOut().message(), QStringLiteral("Bitte melde dich erneut an."));
    L10n::shared()->setPreference(QStringLiteral("en"));
    EXPECT_EQ(APIError::signedOut(), APIError(401, "signed_out", "Please sign in again."));
}

TEST(ServerCode, Pattern)
{
    for (const char *code : {"a", "beta_access_required", "e2e", "x_"})
        EXPECT_TRUE(isServerCode(QString::fromLatin1(code))) << code;
    for (const char *code : {"", "error", "Error", "_x", "9a", "a-b", "a b", "abc\n", "é"})
        EXPECT_FALSE(isServerCode(QString::fromUtf8(code))) << code;
}

TEST(ErrorClassifiers, KindsOfFailure)
{
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        bool urlError, transient, cancellation;
    };
    const Case cases[] = {
        // A time-out is a time-out: worth a retry, but never silent like a cancellation.
        {"timeout", std::make_exception_ptr(TransportError(TransportError::Kind::timedOut)), true, true, false},
        {"urlCancelled", std::make_exception_ptr(TransportError(TransportError::Kind::cancelled)), true, true, true},
        {"connectionLost", std::make_exception_ptr(TransportError(TransportError::Kind::connectionLost)), true, true,
         false},
        {"cancellation", std::make_exception_ptr(CancellationError()), false, false, true},
        {"malformedAnswer", std::make_exception_ptr(DecodeError("id", "missing")), false, true, false},
        {"signedOut", std::make_exception_ptr(APIError::signedOut()), false, false, false},
        {"serverError", std::make_exception_ptr(APIError(500, "boom", "x")), false, true, false},
        {"other", std::make_exception_ptr(std::runtime_error("x")), false, false, false},
        {"none", std::exception_ptr(), false, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isURLError(c.error), c.urlError) << c.name;
        EXPECT_EQ(isTransient(c.error), c.transient) << c.name;
        EXPECT_EQ(isCancellation(c.error), c.cancellation) << c.name;
    }
}

}
