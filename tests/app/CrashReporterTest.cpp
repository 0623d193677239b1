#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

#include "app/CrashReporterClient.h"
#include "fixtures/releases/ReporterEndpointFixture.h"
#include "platform/CrashHandler.h"
#include "platform/SentryEnvelope.h"

namespace {

// GoogleTest builds a new fixture for each test, so the counts of received requests start from
// nothing every time.
class CrashReporterTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a service
    // that is not listening.
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    // Each client made here stands for one start of the app; a crash test makes several on the
    // same folder to play successive starts.
    std::unique_ptr<CrashReporterClient> makeClient(const QString &crashFolder = {})
    {
        CrashReporterClient::Options options;
        // The parsed result is dereferenced unchecked, so the fixture's DSN must be one that the
        // parser accepts.
        options.dsn = *SentryDsn::parse(endpoint.dsn());
        options.release = CrashReporterClient::releaseName(QStringLiteral("1.4.2"), QStringLiteral("318"));
        options.crashFolder = crashFolder;
        return std::make_unique<CrashReporterClient>(options);
    }

    // Runs the crash child to its crash and reads the reports it left.
    static QList<CrashHandler::Report> crashChildReports(const QStringList &arguments, const QString &folder)
    {
        QProcess child;
        child.start(QStringLiteral(CRASH_CHILD_PATH), arguments);
        // The ASSERT macros cannot be used in a function that returns a value, so a child that
        // hangs only records a failure and the folder is still read.
        EXPECT_TRUE(child.waitForFinished(30000));
        // The child must still die of its signal after the handler has written the report. This
        // also catches a handler that failed to install, since the child then exits normally with
        // code 3.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        return CrashHandler::pending(folder);
    }

    // Must be declared before the endpoint, whose initialiser takes a reference to it.
    StandinService service;
    ReporterEndpointFixture endpoint{service};
};

TEST_F(CrashReporterTest, AnErrorReachesTheEndpointAsAnEnvelopeWithItsScopeAndNoSecrets)
{
    auto client = makeClient();
    // The global gets a raw pointer while this test keeps ownership, so it is reset at the end,
    // before the client is destroyed.
    CrashReporter::setInstance(client.get());
    client->setUser(QStringLiteral("user-7"));
    client->configureScope([](CrashReporter::Scope &scope) {
        CrashReporter::setTag(scope, QStringLiteral("update_channel"), QStringLiteral("bleeding-edge"));
    });
    // Holds the callback's query twice, in the URL and in http.query. The checks below expect the
    // URL cut at the question mark, http.query gone and the status code untouched.
    client->addBreadcrumb(QStringLiteral("http"), QStringLiteral("GET /v1/auth/callback"),
                          {{"url", "https://api.example.com/v1/auth/callback?code=CODE-1234&state=S"},
                           {"http.query", "code=CODE-1234"},
                           {"status_code", 200}});
    // The message hides three secrets of different shape: a bearer token, a code in the app's own
    // URL and a refresh token. The scope callback sets the action for this capture.
    const QString id = crashReporter().capture(
        std::make_exception_ptr(std::runtime_error("refresh failed: Bearer eyJhbGciOi.TOKENPART.sig at "
                                                   "brevanto://auth?code=CALLBACKCODE refresh_token=RT-99")),
        [](CrashReporter::Scope &scope) { CrashReporter::setActionContext(scope, QStringLiteral("start recording")); });
    crashReporter().info(QStringLiteral("installing update"), {{"channel", "default"}, {"asked", true}});

    // One request for the error and one for the log record. The error was captured first, so the
    // first request is read as its envelope.
    QTRY_COMPARE(endpoint.received().size(), 2);
    const StandinRequest &request = endpoint.received().first();
    EXPECT_EQ(request.header("Content-Type"), "application/x-sentry-envelope");
    const QByteArray auth = request.header("X-Sentry-Auth");
    EXPECT_TRUE(auth.startsWith("Sentry sentry_version=7")) << auth.constData();
    EXPECT_TRUE(auth.contains(QByteArray("sentry_key=") + ReporterEndpointFixture::publicKey));

    const SentryEnvelope::Parsed envelope = SentryEnvelope::parse(request.body);
    ASSERT_TRUE(envelope.ok);
    EXPECT_EQ(envelope.header.value("event_id").toString(), id);
    ASSERT_EQ(envelope.items.size(), 1);
    EXPECT_EQ(envelope.items[0].first.value("type").toString(), "event");
    // An envelope item is framed by its length in bytes, so a wrong number would make a reader cut
    // the payload in the wrong place.
    EXPECT_EQ(envelope.items[0].first.value("length").toInt(), envelope.items[0].second.size());

    const QJsonObject event = endpoint.items("event").first();
    EXPECT_EQ(event.value("event_id").toString(), id);
    EXPECT_EQ(id.size(), 32);
    EXPECT_EQ(event.value("level").toString(), "error");
    EXPECT_EQ(event.value("release").toString(), "brevanto-macos@1.4.2+318");
    EXPECT_EQ(event.value("environment").toString(), "production");
    EXPECT_EQ(event["tags"]["service"].toString(), "macos");
    EXPECT_EQ(event["tags"]["update_channel"].toString(), "bleeding-edge");
    EXPECT_EQ(event["contexts"]["brevanto"]["action"].toString(), "start recording");
    EXPECT_EQ(event["user"]["id"].toString(), "user-7");
    EXPECT_EQ(event["exception"]["values"][0]["type"].toString(), "std::runtime_error");
    const QJsonObject crumb = event["breadcrumbs"]["values"][0].toObject();
    EXPECT_EQ(crumb["data"]["url"].toString(), "https://api.example.com/v1/auth/callback");
    EXPECT_FALSE(crumb["data"].toObject().contains("http.query"));
    EXPECT_EQ(crumb["data"]["status_code"].toInt(), 200) << "other data stays";
    EXPECT_EQ(CrashReporter::lastErrorEventId(), id);

    const QJsonObject logs = endpoint.items("log").first();
    const QJsonObject log = logs["items"][0].toObject();
    EXPECT_EQ(log["body"].toString(), "installing update");
    EXPECT_EQ(log["level"].toString(), "info");
    EXPECT_EQ(log["attributes"]["service"]["value"].toString(), "macos");
    EXPECT_EQ(log["attributes"]["asked"]["value"].toBool(), true);
    EXPECT_EQ(CrashReporter::lastErrorEventId(), id) << "a log record is no error event";

    // Searches the raw bytes rather than single fields, so a secret is found wherever it ends up.
    // The state is searched with its key because a lone S would match ordinary text.
    const QByteArray bytes = endpoint.allBytes();
    for (const char *secret : {"CODE-1234", "TOKENPART", "CALLBACKCODE", "RT-99", "state=S"})
        EXPECT_FALSE(bytes.contains(secret)) << secret;
    CrashReporter::setInstance(nullptr);
}

TEST_F(CrashReporterTest, ReleaseNamesAndEndpoints)
{
    // A build number equal to the version is left out; a different one, such as 318, follows a
    // plus sign.
    EXPECT_EQ(CrashReporterClient::releaseName("1.4.2", "1.4.2"), "brevanto-macos@1.4.2");
    EXPECT_EQ(CrashReporterClient::releaseName("1.4.2", "318"), "brevanto-macos@1.4.2+318");
    EXPECT_EQ(CrashReporterClient::releaseName("", ""), "brevanto-macos@0");

    const auto dsn = SentryDsn::parse("https://abc@reports.example.com/sub/17");
    ASSERT_TRUE(dsn);
    // The last path segment, 17, is the project; what precedes it, /sub, stays in front of /api.
    EXPECT_EQ(dsn->envelopeUrl.toString(), "https://reports.example.com/sub/api/17/envelope/");
    EXPECT_EQ(dsn->publicKey, "abc");
    // In order: plain http, no public key, no project, and no URL at all.
    for (const char *refused : {"http://abc@reports.example.com/17", "https://reports.example.com/17",
                                "https://abc@reports.example.com/", "not a dsn"})
        EXPECT_FALSE(SentryDsn::parse(refused)) << refused;

    // No endpoint in the build or the environment: nothing is started.
    qunsetenv("BREVANTO_REPORTER_ENDPOINT");
    EXPECT_EQ(CrashReporterClient::configureCrashReporting(), nullptr);
    qputenv("BREVANTO_REPORTER_ENDPOINT", "http://abc@reports.example.com/17");
    EXPECT_EQ(CrashReporterClient::configureCrashReporting(), nullptr) << "plain http leaves the machine never";
    qunsetenv("BREVANTO_REPORTER_ENDPOINT");
    EXPECT_EQ(&CrashReporter::instance(), &CrashReporter::instance());
}

TEST_F(CrashReporterTest, ACrashLeavesAReportThatTheNextStartSendsOnce)
{
    QTemporaryDir reports;
    // The process id makes the text particular to this run, so a match can only come from the
    // child's argument.
    const QString secret = QStringLiteral("SECRET-OF-THE-RUN-%1").arg(QCoreApplication::applicationPid());
    const auto pending = crashChildReports({reports.path(), secret}, reports.path());
    ASSERT_EQ(pending.size(), 1);
    // The child writes through a null pointer, which raises SIGSEGV, number 11.
    EXPECT_EQ(pending[0].signal, 11);
    EXPECT_FALSE(pending[0].frames.isEmpty());
    EXPECT_EQ(pending[0].release, "brevanto-macos@9.9.9+99");

    auto first = makeClient(reports.path());
    first->sendPendingCrashReports();
    QTRY_COMPARE(endpoint.received().size(), 1);
    // Waited for separately, because the request is received before the client has its answer and
    // can remove the file.
    QTRY_VERIFY(CrashHandler::pending(reports.path()).isEmpty());
    const QJsonObject event = endpoint.items("event").first();
    EXPECT_EQ(event["level"].toString(), "fatal");
    // The release is that of the process that crashed, read from the report, not the 1.4.2+318 of
    // the client that sends it.
    EXPECT_EQ(event["release"].toString(), "brevanto-macos@9.9.9+99");
    EXPECT_EQ(event["tags"]["service"].toString(), "macos");
    const QJsonObject exception = event["exception"]["values"][0].toObject();
    EXPECT_EQ(exception["type"].toString(), "SIGSEGV");
    // The default of true makes a missing field fail the check instead of passing as false.
    EXPECT_EQ(exception["mechanism"]["handled"].toBool(true), false);
    EXPECT_GT(exception["stacktrace"]["frames"].toArray().size(), 1);
    // Modules by file name only: their folders may name the user.
    for (const QJsonValue &frame : exception["stacktrace"]["frames"].toArray())
        EXPECT_FALSE(frame["package"].toString().contains(u'/')) << frame["package"].toString().toStdString();
    EXPECT_FALSE(endpoint.allBytes().contains(secret.toUtf8()));

    // That nothing is sent cannot be waited for, so a log record follows as a marker: once it
    // brings the total to two, a second event would show in the count below.
    auto second = makeClient(reports.path());
    second->sendPendingCrashReports();
    second->info(QStringLiteral("started"));
    QTRY_COMPARE(endpoint.received().size(), 2);
    EXPECT_EQ(endpoint.items("event").size(), 1) << "the report went once";
}

// The kernel runs a signal handler on the crashing thread: a worker's overflow
// needs that worker's own signal stack to leave a report.
TEST_F(CrashReporterTest, AStackOverflowOnAWorkerThreadLeavesAReport)
{
    QTemporaryDir reports;
    // The child's main thread only pauses, so nothing but the worker's overflow can end it;
    // without a crash the wait above times out.
    const auto pending = crashChildReports({QStringLiteral("--overflow-on-worker"), reports.path()}, reports.path());
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].signal, 11);
    EXPECT_FALSE(pending[0].frames.isEmpty());
}

namespace {

// Writes a report by hand in the form that the handler reads back, with the same time in the file
// name and the body, so that many crashes need no child process.
void writeReport(const QString &folder, qint64 seconds)
{
    QFile file(QStringLiteral("%1/%2-4242.crash").arg(folder).arg(seconds));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("brevanto-crash 1\nsignal 6\ntime ") + QByteArray::number(seconds)
               + "\nrelease brevanto-macos@1.0.0\nbacktrace\n/home/ada/Brevanto.AppImage(main+0x10) [0x1234]\n");
}

}

// A crash at every start must not fill the disk, and a report the endpoint
// will never take must not be sent at every start for ever.
TEST_F(CrashReporterTest, PendingReportsAreCappedAndOnesRefusedForGoodAreDropped)
{
    QTemporaryDir reports;
    for (qint64 seconds = 1700000001; seconds <= 1700000025; ++seconds)
        writeReport(reports.path(), seconds);
    // Reading also prunes: of the 25 reports, 1700000001 to 1700000005 are deleted from the disk
    // and 20 remain, listed oldest first.
    const auto pending = CrashHandler::pending(reports.path());
    ASSERT_EQ(pending.size(), CrashHandler::maxPending);
    EXPECT_EQ(pending.first().time, 1700000006) << "the newest are kept";
    EXPECT_EQ(QDir(reports.path()).entryList(QDir::Files).size(), CrashHandler::maxPending);

    // Unavailable for now, or too many requests: kept for the next start.
    for (const int status : {503, 429}) {
        service.addFault(StandinFault::failWith("POST", QStringLiteral("/api/:project/envelope/"), status, {}, {}, -1));
        auto client = makeClient(reports.path());
        // Kept reports look the same as reports not yet tried, so the signal, which comes for
        // failed sends too, tells when all have been attempted.
        QSignalSpy sent(client.get(), &CrashReporterClient::envelopeSent);
        client->sendPendingCrashReports();
        QTRY_COMPARE(sent.size(), CrashHandler::maxPending);
        EXPECT_EQ(CrashHandler::pending(reports.path()).size(), CrashHandler::maxPending) << status;
        // The next status needs its own fault, without this one still in force.
        service.clearFaults();
    }
    // Refused: dropped.
    service.addFault(StandinFault::failWith("POST", QStringLiteral("/api/:project/envelope/"), 400, {}, {}, -1));
    auto client = makeClient(reports.path());
    client->sendPendingCrashReports();
    QTRY_VERIFY(QDir(reports.path()).entryList(QDir::Files).isEmpty());
}

}
