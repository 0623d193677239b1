// The reporter's traces of the service's requests, against the stand-in
// service and a real reporter endpoint on loopback.
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include "app/CrashReporterClient.h"
#include "app/RequestTraces.h"
#include "fixtures/releases/ReporterEndpointFixture.h"
#include "service/APIClient.h"
#include "service/AppConfig.h"
#include "support/MemoryTokenStore.h"
#include "support/TaskOutcome.h"

namespace {

class RequestTracesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        client = std::make_unique<APIClient>(service.baseURL(), std::make_shared<MemoryTokenStore>());
        service.route("GET", QStringLiteral("/v1/ping"), [](const StandinRequest &) {
            return StandinReply::json(QJsonObject{{QStringLiteral("ok"), true}});
        });
    }
    // The tracer holds a raw pointer to a member of this fixture. Resetting it here works even
    // when an assertion ended the test early, and comes before the members are destroyed.
    void TearDown() override { RequestTracer::setInstance(nullptr); }

    // Installs traces that sample when the draw is below 0.2.
    void trace(double draw, const QString &host = QStringLiteral("127.0.0.1"))
    {
        // Starts from the app's own options, so its real sample rate is tested; only the host and
        // the random draw are replaced.
        RequestTraces::Options options =
            RequestTraces::optionsFor(*SentryDsn::parse(endpoint.dsn()), QStringLiteral("brevanto-macos@1.4.2+318"));
        options.propagationHost = host;
        options.random = [draw] { return draw; };
        // A second call in one test destroys the earlier traces here, and the next line points the
        // tracer at the new ones before another request is made.
        traces = std::make_unique<RequestTraces>(options);
        RequestTracer::setInstance(traces.get());
    }

    // One unauthenticated call with a query, as the service sees it.
    StandinService::LoggedRequest ping()
    {
        // Leaves only this call in the log, so the count of one below holds for a second ping too.
        service.clearLog();
        Endpoint call;
        call.path = QStringLiteral("/v1/ping");
        call.query = {{QStringLiteral("code"), QStringLiteral("secret-code")}};
        call.auth = false;
        const auto outcome = awaitTask(client->send(call));
        EXPECT_TRUE(outcome.ok()) << outcome.errorText();
        const auto pings = service.requests("GET", QStringLiteral("/v1/ping"));
        EXPECT_EQ(pings.size(), 1);
        // Gives an empty request when none was logged, so the failed count above does not become
        // an access out of range.
        return pings.value(0);
    }

    // The order matters: the endpoint takes a reference to the service, and since members are
    // destroyed in reverse, the traces and the client go before both.
    StandinService service;
    ReporterEndpointFixture endpoint{service};
    std::unique_ptr<APIClient> client;
    std::unique_ptr<RequestTraces> traces;
};

TEST_F(RequestTracesTest, ASampledRequestCarriesItsTraceAndIsSentAsATransaction)
{
    trace(0.1);
    const auto request = ping();
    // Trace id, span id and the sampling decision, where 1 means sampled.
    static const QRegularExpression header(QStringLiteral("^([0-9a-f]{32})-([0-9a-f]{16})-1$"));
    const auto match = header.match(QString::fromLatin1(request.header("sentry-trace")));
    ASSERT_TRUE(match.hasMatch()) << request.header("sentry-trace").toStdString();
    const QString traceId = match.captured(1);
    const QString spanId = match.captured(2);
    // Values are percent-encoded: in the release, @ becomes %40 and + becomes %2B. Entries are
    // compared whole after splitting at the commas, so their order is free.
    const QByteArray baggage = request.header("baggage");
    for (const QByteArray &entry :
         {QByteArray("sentry-trace_id=") + traceId.toLatin1(),
          QByteArray("sentry-public_key=") + ReporterEndpointFixture::publicKey,
          QByteArray("sentry-release=brevanto-macos%401.4.2%2B318"), QByteArray("sentry-environment=production"),
          QByteArray("sentry-sample_rate=0.2"), QByteArray("sentry-sampled=true")})
        EXPECT_TRUE(baggage.split(',').contains(entry)) << baggage.toStdString() << " lacks " << entry.toStdString();

    QTRY_COMPARE(endpoint.items("transaction").size(), 1);
    const QJsonObject transaction = endpoint.items("transaction").first();
    const QJsonObject context = transaction.value("contexts").toObject().value("trace").toObject();
    EXPECT_EQ(context.value("trace_id").toString(), traceId);
    EXPECT_EQ(transaction.value("transaction").toString(), QStringLiteral("GET /v1/ping"));
    EXPECT_EQ(transaction.value("release").toString(), QStringLiteral("brevanto-macos@1.4.2+318"));
    EXPECT_EQ(transaction.value("environment").toString(), QStringLiteral("production"));
    const QJsonArray spans = transaction.value("spans").toArray();
    ASSERT_EQ(spans.size(), 1);
    const QJsonObject span = spans.first().toObject();
    EXPECT_EQ(span.value("span_id").toString(), spanId) << "the span the service's trace hangs from";
    // The header names the request's span, not the transaction's own, so the service's work nests
    // under the request, which in turn nests under the transaction.
    EXPECT_EQ(span.value("parent_span_id").toString(), context.value("span_id").toString());
    EXPECT_EQ(span.value("op").toString(), QStringLiteral("http.client"));
    EXPECT_EQ(span.value("status").toString(), QStringLiteral("ok"));
    EXPECT_EQ(span.value("data").toObject().value("http.response.status_code").toInt(), 200);
    // Equal times are allowed, as a loopback call may finish within the clock's resolution.
    EXPECT_LE(span.value("start_timestamp").toDouble(), span.value("timestamp").toDouble());
    // The query stays on the machine; a transaction is no error for the feedback form.
    EXPECT_FALSE(endpoint.allBytes().contains("secret-code"));
    EXPECT_EQ(endpoint.items("event").size(), 0);
}

TEST_F(RequestTracesTest, UnsampledRequestsAndOtherHostsSendLess)
{
    // Not sampled: the service still hears of the trace, the endpoint nothing.
    trace(0.2);
    // The draw must be below the rate, so 0.2 against 0.2 is not sampled and the header ends in 0.
    const auto unsampled = ping();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}-[0-9a-f]{16}-0$"))
                    .match(QString::fromLatin1(unsampled.header("sentry-trace")))
                    .hasMatch());
    EXPECT_TRUE(unsampled.header("baggage").split(',').contains("sentry-sampled=false"));

    // A host that is not the service's hears nothing of it, sampled or not.
    trace(0.0, QStringLiteral("api.example.com"));
    const auto elsewhere = ping();
    EXPECT_TRUE(elsewhere.header("sentry-trace").isEmpty());
    EXPECT_TRUE(elsewhere.header("baggage").isEmpty());
    QTRY_COMPARE(endpoint.items("transaction").size(), 1);
    EXPECT_EQ(endpoint.items("transaction").size(), 1) << "only the sampled request";

    // The app's traces: a fifth of the requests, the trace for the service's host only.
    const RequestTraces::Options app =
        RequestTraces::optionsFor(*SentryDsn::parse(endpoint.dsn()), QStringLiteral("r"));
    EXPECT_DOUBLE_EQ(app.sampleRate, 0.2);
    // The fully encoded form gives an international host name in its ASCII form.
    EXPECT_EQ(app.propagationHost, AppConfig::apiBaseURL().host(QUrl::FullyEncoded));
}

TEST_F(RequestTracesTest, WithoutAnEndpointNothingIsTraced)
{
    // Clears a value from the machine's environment; an endpoint built into the app would still
    // remain, hence the skip below.
    qunsetenv("BREVANTO_REPORTER_ENDPOINT");
    if (!AppConfig::reporterEndpoint().isEmpty())
        GTEST_SKIP() << "this build carries a reporter endpoint";
    EXPECT_EQ(CrashReporterClient::configureCrashReporting(), nullptr);
    EXPECT_EQ(RequestTracer::instance(), nullptr);
    // No test traces were installed here, so the client must work with a null tracer.
    const auto request = ping();
    EXPECT_TRUE(request.header("sentry-trace").isEmpty());
    EXPECT_TRUE(request.header("baggage").isEmpty());
    // Absence cannot be waited for, so a stray report gets a moment to arrive. Unlike a plain
    // sleep, this keeps the event loop running, which is needed to receive one.
    QTest::qWait(100);
    EXPECT_TRUE(endpoint.received().isEmpty());
}

}
