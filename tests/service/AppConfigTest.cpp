#include <gtest/gtest.h>

#include "service/AppConfig.h"

namespace {

TEST(AppConfig, APIBaseAddressRules)
{
    struct Case
    {
        const char *raw;
        bool accepted;
    };
    const Case cases[] = {
        {"https://api.brevanto.com", true},
        {"https://api.brevanto.com/base/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.9.3.1", true},
        {"http://localhost:3000", true},
        {"http://[::1]:3000", true},
        {"http://api.brevanto.com", false}, // tokens would travel in the clear
        {"http://192.168.1.10", false},
        {"http://[::2]", false},
        {"ftp://api.brevanto.com", false},
        {"api.brevanto.com/v1", false}, // no scheme
        {"", false},
        {"https://", false},
    };
    for (const Case &c : cases) {
        const auto parsed = AppConfig::parseAPIBaseURL(QString::fromLatin1(c.raw));
        EXPECT_EQ(std::holds_alternative<QUrl>(parsed), c.accepted) << c.raw;
    }
    EXPECT_EQ(std::get<QUrl>(AppConfig::parseAPIBaseURL("https://api.brevanto.com/base/")).toString(),
              "https://api.brevanto.com/base/");

    // The refusal is logged; a password in the address stays out of it.
    const auto refused = AppConfig::parseAPIBaseURL("http://deploy:hunter2@api.brevanto.com");
    ASSERT_TRUE(std::holds_alternative<AppConfig::ConfigError>(refused));
    const QString message = std::get<AppConfig::ConfigError>(refused).message;
    EXPECT_TRUE(message.contains("api.brevanto.com")) << message.toStdString();
    EXPECT_FALSE(message.contains("hunter2")) << message.toStdString();
}

TEST(AppConfig, VersionText)
{
    EXPECT_EQ(AppConfig::versionText("1.4.2", "318"), "1.4.2 (318)");
    EXPECT_EQ(AppConfig::versionText("1.4.2", "1.4.2"), "1.4.2");
    EXPECT_EQ(AppConfig::versionText("", "318"), " (318)");
}

TEST(AppConfig, WebPagesInTheInterfaceLanguage)
{
    EXPECT_EQ(AppConfig::webURL("https://brevanto.example", "nb", u"help").toString(),
              "https://brevanto.example/nb/help/");
    EXPECT_EQ(AppConfig::webURL("https://brevanto.example/", "nl", u"terms").toString(),
              "https://brevanto.example/nl/terms/");
    EXPECT_EQ(AppConfig::webURL("https://brevanto.example/", "xx", u"privacy").toString(),
              "https://brevanto.example/en/privacy/");
}

TEST(AppConfigDeathTest, AnUnusableAPIAddressStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qputenv("BREVANTO_API_BASE_URL", "http://api.brevanto.com");
    EXPECT_EXIT(AppConfig::apiBaseURL(), ::testing::ExitedWithCode(1), "API_BASE_URL must use https");
    qputenv("BREVANTO_API_BASE_URL", "api.brevanto.com");
    EXPECT_EXIT(AppConfig::apiBaseURL(), ::testing::ExitedWithCode(1), "API_BASE_URL is missing");
    qunsetenv("BREVANTO_API_BASE_URL");
}

TEST(AppConfig, EnvironmentOverridesTheBuild)
{
    qputenv("BREVANTO_VERSION", "2.0.1");
    qputenv("BREVANTO_BUILD", "77");
    EXPECT_EQ(AppConfig::versionText(), "2.0.1 (77)");
    qunsetenv("BREVANTO_VERSION");
    qunsetenv("BREVANTO_BUILD");
}

}
