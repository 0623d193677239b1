#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>
#include <memory>

#include "StandinAccounts.h"
#include "StandinService.h"
#include "platform/CallbackRouter.h"
#include "platform/SecureRandom.h"
#include "platform/UserDefaults.h"
#include "platform/WebAuthSession.h"
#include "service/APIClient.h"
#include "service/L10n.h"
#include "support/ManualClock.h"
#include "support/MemoryTokenStore.h"
#include "support/ScriptedBrowser.h"
#include "support/TaskOutcome.h"

// A browser at the stand-in: follows the address through its redirects until
// the service sends it to a brevanto: address, then does what the desktop does
// with one: runs `brevanto --callback <url>`. Resolves with that program's exit
// code (0: the app took the address).
inline QCoro::Task<int> followToApp(QUrl url)
{
    QNetworkAccessManager network;
    for (int hop = 0; hop < 5; ++hop) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        co_await reply.get();
        const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
        if (location.scheme() == QLatin1String("brevanto"))
            co_return co_await runCallbackProcess(location.toString(QUrl::FullyEncoded));
        if (location.isEmpty())
            co_return -2;
        url = url.resolved(location);
    }
    co_return -3;
}

struct BrokenRandom final : SecureRandom
{
    bool fill(std::span<std::byte>) override { return false; }
};

// The stand-in service with two users, a client on it and the browser layer
// with a scripted browser that goes through the real callback program.
class AccountsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L10n::shared()->setPreference(QStringLiteral("en"));
        UserDefaults::remove(QStringLiteral("cachedUser"));
        UserDefaults::remove(QStringLiteral("sessionRecord"));
        ASSERT_TRUE(standin.listen());
        standin.setNow([this] { return clock.wallNow(); });
        standin.addUser(
            {.id = "u1", .email = "ada@example.com", .username = "ada", .displayName = "Ada", .password = "secret-1"});
        standin.addUser(
            {.id = "u2", .email = "bob@example.com", .username = {}, .displayName = "Bob", .password = "secret-2"});
        tokens = std::make_shared<MemoryTokenStore>();
        client = std::make_unique<APIClient>(standin.baseURL(), tokens, Transport{}, &clock);
        browser.onOpen = [this](const QUrl &url) { browserRun.emplace(followToApp(url)); };
    }

    User userOf(const QString &id) { return User::fromJson(standin.user(id)->toJson()); }

    // Signs in at the client directly, as a finished sign-in would.
    void signInClient(const QString &id) { client->applyAuth(AuthResponse::fromJson(standin.signIn(id))); }

    int browserExitCode()
    {
        if (!browserRun)
            return -10;
        auto outcome = awaitTask(std::move(*browserRun));
        browserRun.reset();
        return outcome.ok() ? *outcome.value : -11;
    }

    PrivateRuntimeDir runtime;
    // 10:00 in Amsterdam, on a day without a clock change.
    ManualClock clock{QDateTime(QDate(2026, 3, 5), QTime(9, 0), QTimeZone::utc())};
    StandinService standin;
    std::shared_ptr<MemoryTokenStore> tokens;
    std::unique_ptr<APIClient> client;
    ScriptedBrowser browser;
    std::optional<QCoro::Task<int>> browserRun;
    CallbackRouter router{true};
    WebAuthSession session{&browser, &clock, &router};
};
