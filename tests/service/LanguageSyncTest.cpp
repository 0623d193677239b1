#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include "RecordFixtures.h"
#include "StandinService.h"
#include "StandinSettings.h"
#include "service/APIClient.h"
#include "service/L10n.h"
#include "service/LanguageSync.h"
#include "support/MemoryTokenStore.h"

using namespace Qt::StringLiterals;

namespace {

const QString userId = u"user-1"_s;

// The language state of one test: a desktop whose order resolves "auto" to
// German, starting from a fixed Dutch choice.
class LanguageSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        l10n.setSystemLanguagesSource([] { return QStringList{u"de-CH"_s, u"en-GB"_s}; });
        l10n.setPreference(u"nl"_s);
        ASSERT_TRUE(standin.listen());
        standin.addUser({.id = userId,
                         .email = u"ada@example.com"_s,
                         .username = u"ada"_s,
                         .displayName = u"Ada Lovelace"_s,
                         .password = {}});
        client = std::make_unique<APIClient>(standin.baseURL(), std::make_shared<MemoryTokenStore>());
        const auto tokens = standin.issueSession(userId);
        client->applyAuth(AuthResponse::fromJson(standin.authResponse(userId, tokens)));
    }

    void setServerLanguage(const QJsonValue &value)
    {
        standin.part<StandinSettings>().changes[userId].insert(u"uiLanguage"_s, value);
    }

    void sync() { QCoro::waitFor(syncLanguageFromServer(client.get(), &l10n)); }

    StandinService standin;
    std::unique_ptr<APIClient> client;
    L10n l10n{nullptr};
};

TEST_F(LanguageSyncTest, AppliesTheAccountsLanguage)
{
    struct Case
    {
        QJsonValue server;
        const char *preference;
        const char *code;
    };
    const Case cases[] = {
        {u"fr"_s, "fr", "fr"},
        {u"auto"_s, "auto", "de"}, // the desktop's order decides
        {u"xx"_s, "auto", "de"},   // not one of the 16
        {u"pt"_s, "pt", "pt"},
    };
    for (const auto &c : cases) {
        l10n.setPreference(u"nl"_s);
        setServerLanguage(c.server);
        sync();
        EXPECT_EQ(l10n.preference(), QString::fromLatin1(c.preference)) << c.server.toString().toStdString();
        EXPECT_EQ(l10n.code(), QString::fromLatin1(c.code)) << c.server.toString().toStdString();
    }
    EXPECT_EQ(standin.count("GET", u"/v1/settings"_s), 4);
}

TEST_F(LanguageSyncTest, LeavesTheLanguageWhenTheAnswerHasNone)
{
    setServerLanguage(QJsonValue::Null);
    sync();
    EXPECT_EQ(l10n.preference(), u"nl"_s);

    standin.addFault(StandinFault::failWithBody("GET", u"/v1/settings"_s, 200, "{\"autoTitle\":true}"));
    sync();
    EXPECT_EQ(l10n.preference(), u"nl"_s);
}

TEST_F(LanguageSyncTest, FailuresChangeNothing)
{
    setServerLanguage(u"fr"_s);
    standin.addFault(StandinFault::failWith("GET", u"/v1/settings"_s, 500));
    standin.addFault(StandinFault::failWithBody("GET", u"/v1/settings"_s, 200, "not json"));
    // The network layer resends a GET once after a dropped connection: drop them all.
    standin.addFault(StandinFault::drop("GET", u"/v1/settings"_s, -1));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NO_THROW(sync());
        EXPECT_EQ(l10n.preference(), u"nl"_s);
    }
    standin.clearFaults();
    // Signed out: nothing to ask, nothing changes.
    QCoro::waitFor(client->logout());
    EXPECT_NO_THROW(sync());
    EXPECT_EQ(l10n.preference(), u"nl"_s);
}

TEST_F(LanguageSyncTest, DropsTheAnswerOfAnEarlierAccount)
{
    setServerLanguage(u"fr"_s);
    // The account changes after the request reached the service, before its answer.
    QObject::connect(
        &standin, &StandinService::requestReceived, &l10n, [this] { l10n.resetServerSync(); },
        Qt::SingleShotConnection);
    sync();
    EXPECT_EQ(standin.count("GET", u"/v1/settings"_s), 1);
    EXPECT_EQ(l10n.preference(), u"nl"_s);

    // The next run belongs to the current account and applies.
    sync();
    EXPECT_EQ(l10n.preference(), u"fr"_s);
}

} // namespace
