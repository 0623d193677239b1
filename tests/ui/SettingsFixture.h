#pragma once

#include <gtest/gtest.h>
#include <memory>

#include "StandinFeedback.h"
#include "StandinService.h"
#include "StandinSettings.h"
#include "StandinUsage.h"
#include "accounts/AuthStore.h"
#include "platform/SecureRandom.h"
#include "platform/UserDefaults.h"
#include "service/APIClient.h"
#include "service/L10n.h"
#include "support/ManualClock.h"
#include "support/MemoryTokenStore.h"
#include "support/TaskOutcome.h"

// The stand-in service with two users and a client on it.
class SettingsServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L10n::shared()->setPreference(QStringLiteral("en"));
        UserDefaults::remove(QStringLiteral("cachedUser"));
        // Must come before the base URL is read below. If listening fails, the assertion leaves
        // SetUp early and the test body doesn't run.
        ASSERT_TRUE(standin.listen());
        // The callback reads the clock at call time, so advancing it in a test also moves the
        // service's time.
        standin.setNow([this] { return clock.wallNow(); });
        standin.addUser({.id = "u1",
                         .email = "ada@example.com",
                         .username = "ada",
                         .displayName = "Ada Lovelace",
                         .password = "secret-1"});
        standin.addUser(
            {.id = "u2", .email = "bob@example.com", .username = {}, .displayName = "Bob", .password = "secret-2"});
        tokens = std::make_shared<MemoryTokenStore>();
        client = std::make_unique<APIClient>(standin.baseURL(), tokens, Transport{}, &clock);
    }

    void signInClient(const QString &id) { client->applyAuth(AuthResponse::fromJson(standin.signIn(id))); }

    // An AuthStore on the client, signed in as Ada through the service.
    std::unique_ptr<AuthStore> signedInStore()
    {
        // The store gets a raw pointer to the fixture's client, so it must not outlive the
        // fixture.
        auto auth = std::make_unique<AuthStore>(client.get(), &clock, SecureRandom::system());
        const auto outcome = awaitTask(auth->signIn(QStringLiteral("ada"), QStringLiteral("secret-1")));
        // An ASSERT can't be used in a function that returns a value, so a failed sign-in is
        // recorded and the store is still returned.
        EXPECT_TRUE(outcome.ok()) << outcome.errorText();
        return auth;
    }

    StandinSettings &settings() { return standin.part<StandinSettings>(); }
    StandinUsage &usage() { return standin.part<StandinUsage>(); }
    StandinFeedback &feedback() { return standin.part<StandinFeedback>(); }

    // Declared before the service and the client, which both refer to it, so it is destroyed after
    // them.
    ManualClock clock{QDateTime(QDate(2026, 3, 5), QTime(9, 0), QTimeZone::utc())};
    StandinService standin;
    std::shared_ptr<MemoryTokenStore> tokens;
    std::unique_ptr<APIClient> client;
};
