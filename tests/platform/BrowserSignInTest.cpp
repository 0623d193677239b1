#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/CallbackChannel.h"
#include "platform/CallbackRouter.h"
#include "platform/UrlHandlerEntry.h"
#include "platform/WebAuthSession.h"
#include "support/ManualClock.h"
#include "support/ScriptedBrowser.h"

using namespace std::chrono_literals;
using Flow = WebAuthSession::Flow;
using Kind = WebAuthSession::Error::Kind;

namespace {

const QUrl startUrl(QStringLiteral("https://api.example.com/v1/auth/google/start?code_challenge=x"));

// Runs the session to its end and returns the address, or the failure kind.
struct Outcome
{
    QUrl url;
    std::optional<Kind> failure;
};

QCoro::Task<Outcome> run(WebAuthSession &session, QUrl start, Flow flow, bool loopback = false)
{
    try {
        co_return Outcome{co_await session.authenticate(start, flow, loopback), std::nullopt};
    } catch (const WebAuthSession::Error &e) {
        co_return Outcome{{}, e.kind()};
    }
}

}

// Which callback is taken: a brevanto: address that fits the flow, by the one
// waiting session, once. One that does not fit leaves the session waiting.
TEST(CallbackRouter, DeliversAnAddressThatFitsTheFlowToThePendingSessionOnce)
{
    CallbackRouter router(false);
    const QUrl signIn(QStringLiteral("brevanto://auth/callback?code=abc"));

    EXPECT_FALSE(router.deliver(signIn)) << "no session waits";

    struct Case
    {
        Flow flow;
        const char *url;
        bool fits;
    };
    const Case cases[] = {
        {Flow::SignIn, "brevanto://auth/callback?code=abc", true},
        {Flow::SignIn, "brevanto:/callback?code=abc", true},
        {Flow::SignIn, "brevanto://auth/callback?error=account_blocked", true},
        {Flow::SignIn, "brevanto://auth/callback?error=sso_cancelled&code=abc", true},
        {Flow::SignIn, "brevanto://auth/callback", false},
        {Flow::SignIn, "brevanto://auth/callback?code=", false},
        {Flow::SignIn, "brevanto://auth/callback?error=made_up&code=abc", false},
        {Flow::SignIn, "brevanto://calendar/callback?calendar=connected&result=r", false},
        {Flow::Calendar, "brevanto://calendar/callback?calendar=connected&result=r", true},
        {Flow::Calendar, "brevanto://elsewhere/x?calendar=failed&reason=denied", true},
        {Flow::Calendar, "brevanto://elsewhere/x?calendar=connected", false},
        {Flow::Calendar, "brevanto://calendar/callback?error=sso_cancelled", false},
        {Flow::Calendar, "brevanto://auth/callback?code=abc", false},
    };
    for (const Case &c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        QPointer<PendingCallback> pending = router.begin(c.flow);
        EXPECT_FALSE(router.deliver(QUrl(QStringLiteral("https://auth/callback?code=abc")))) << "another scheme";
        EXPECT_EQ(router.deliver(url), c.fits) << c.url;
        EXPECT_EQ(pending->isDone(), c.fits) << c.url;
        if (c.fits) {
            EXPECT_EQ(pending->url(), url);
            EXPECT_FALSE(router.deliver(url)) << "a second time: " << c.url;
        }
    }

    // A newer session, of either flow, replaces a waiting one.
    QPointer<PendingCallback> first = router.begin(Flow::SignIn);
    QPointer<PendingCallback> second = router.begin(Flow::Calendar);
    EXPECT_EQ(first->failure(), Kind::Cancelled);
    const QUrl calendar(QStringLiteral("brevanto://calendar/callback?calendar=connected&result=r"));
    EXPECT_TRUE(router.deliver(calendar));
    EXPECT_EQ(second->url(), calendar);
}

// A callback line longer than allowed is refused whole, not cut and taken.
TEST(CallbackServer, AnOverlongLineIsRefusedWhole)
{
    PrivateRuntimeDir runtime;
    QList<QUrl> taken;
    CallbackServer server([&](const QUrl &url) {
        taken.append(url);
        return true;
    });
    ASSERT_TRUE(server.listen());
    for (const int padding : {100, 17 * 1024}) {
        QLocalSocket socket;
        socket.connectToServer(CallbackChannel::socketPath());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write("brevanto://auth/callback?code=abc&pad=" + QByteArray(padding, 'x') + "\n");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return socket.bytesAvailable() > 0 || socket.state() != QLocalSocket::ConnectedState; }, 5000));
        QTest::qWait(20);
        const QByteArray reply = socket.readAll();
        EXPECT_EQ(reply.startsWith("ok"), padding == 100) << padding << ": " << reply.constData();
    }
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken.first().query().size(), QByteArray("code=abc&pad=").size() + 100);
}

TEST(WebAuthSession, CancelTimeoutAndUnsafeAddresses)
{
    CallbackRouter router(false);
    ManualClock clock;
    ScriptedBrowser browser;
    WebAuthSession session(&browser, &clock, &router);

    // Cancel from the view.
    auto cancelled = run(session, startUrl, Flow::SignIn);
    EXPECT_TRUE(session.isActive());
    session.cancel();
    EXPECT_EQ(QCoro::waitFor(cancelled).failure, Kind::Cancelled);
    EXPECT_FALSE(session.isActive());

    // A user who never comes back does not keep the flow open.
    auto abandoned = run(session, startUrl, Flow::SignIn);
    clock.advance(WebAuthSession::timeout - 1s);
    EXPECT_TRUE(session.isActive());
    clock.advance(1s);
    EXPECT_EQ(QCoro::waitFor(abandoned).failure, Kind::TimedOut);
    EXPECT_FALSE(router.deliver(QUrl(QStringLiteral("brevanto://auth/callback?code=late"))));

    // No browser.
    browser.starts = false;
    EXPECT_EQ(QCoro::waitFor(run(session, startUrl, Flow::SignIn)).failure, Kind::NoBrowser);
    browser.starts = true;

    // Only https is opened; plain http only to this machine, and only when allowed.
    const int openedBefore = browser.opened.size();
    struct Case
    {
        const char *url;
        bool loopback;
    };
    for (const Case &c : {Case{"http://api.example.com/start", true}, Case{"http://127.0.0.1:8080/start", false},
                          Case{"javascript:alert(1)", true}, Case{"file:///etc/passwd", true}}) {
        EXPECT_EQ(QCoro::waitFor(run(session, QUrl(QString::fromLatin1(c.url)), Flow::SignIn, c.loopback)).failure,
                  Kind::UnsafeAddress)
            << c.url;
    }
    EXPECT_EQ(browser.opened.size(), openedBefore);

    auto loopback = run(session, QUrl(QStringLiteral("http://127.0.0.1:8080/start")), Flow::SignIn, true);
    EXPECT_TRUE(router.deliver(QUrl(QStringLiteral("brevanto://auth/cb?code=1"))));
    EXPECT_FALSE(QCoro::waitFor(loopback).failure);
}

// The whole road: the browser reaches the brevanto: address, the desktop runs
// `brevanto --callback`, which hands it over the private socket and exits.
TEST(BrowserCallback, TheCallbackProgramHandsTheAddressToTheWaitingSession)
{
    PrivateRuntimeDir runtime;
    CallbackRouter router(true);
    ManualClock clock;
    ScriptedBrowser browser;
    WebAuthSession session(&browser, &clock, &router);
    const QString callback = QStringLiteral("brevanto://calendar/callback?calendar=connected&result=R%2B1");

    std::optional<QCoro::Task<int>> forwarder;
    browser.onOpen = [&](const QUrl &) { forwarder.emplace(runCallbackProcess(callback)); };
    const Outcome outcome = QCoro::waitFor(run(session, startUrl, Flow::Calendar));
    ASSERT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.url.toString(QUrl::FullyEncoded), callback);
    EXPECT_EQ(QCoro::waitFor(*forwarder), 0);

    // The socket's folder is reachable by its owner only.
    const QFileInfo folder(QFileInfo(CallbackChannel::socketPath()).absolutePath());
    EXPECT_EQ(folder.permissions()
                  & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                      | QFile::ExeUser),
              QFile::Permissions());

    // The same address again, one for no waiting flow, and anything that is
    // not a brevanto: address: the program reports the refusal.
    for (const QString &url :
         {callback, QStringLiteral("brevanto://auth/callback?code=planted"), QStringLiteral("https://example.com/")})
        EXPECT_EQ(QCoro::waitFor(runCallbackProcess(url)), 1) << url.toStdString();

    // The desktop entry that maps the scheme to the program was installed.
    const QString entry =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, QLatin1String(UrlHandlerEntry::fileName));
    EXPECT_FALSE(entry.isEmpty());
}

TEST(BrowserCallback, WithoutARunningAppTheProgramFails)
{
    PrivateRuntimeDir runtime;
    EXPECT_EQ(QCoro::waitFor(runCallbackProcess(QStringLiteral("brevanto://auth/callback?code=1"))), 1);
}

TEST(UrlHandlerEntry, ExecQuotesTheProgramPath)
{
    struct Case
    {
        const char *program;
        const char *exec;
    };
    const Case cases[] = {
        {"/usr/bin/brevanto", R"("/usr/bin/brevanto" --callback %u)"},
        {"/home/a b/Brevanto.AppImage", R"("/home/a b/Brevanto.AppImage" --callback %u)"},
        {"/opt/100%/$x/\"q\"/`c`", R"("/opt/100%%/\\$x/\\"q\\"/\\`c\\`" --callback %u)"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash" --callback %u)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UrlHandlerEntry::execLine(QString::fromUtf8(c.program)).toStdString(), c.exec) << c.program;
    EXPECT_TRUE(UrlHandlerEntry::contents(QStringLiteral("/usr/bin/brevanto"))
                    .contains(QLatin1String("MimeType=x-scheme-handler/brevanto;")));

    // A line break in the path would start keys of its own: such a path is not written at all.
    for (const char *program : {"/opt/a\nExec=/tmp/evil", "/opt/a\rb", "/opt/a\tb", "/opt/a\u0085b", "/opt/a\x7f"}) {
        EXPECT_TRUE(UrlHandlerEntry::execLine(QString::fromUtf8(program)).isEmpty()) << program;
        EXPECT_TRUE(UrlHandlerEntry::contents(QString::fromUtf8(program)).isEmpty()) << program;
    }
    EXPECT_FALSE(UrlHandlerEntry::install(QStringLiteral("/opt/a\nExec=/tmp/evil")));
}
