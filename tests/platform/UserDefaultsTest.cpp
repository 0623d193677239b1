#include <QFile>
#include <gtest/gtest.h>

#include "platform/UserDefaults.h"

TEST(UserDefaults, RoundTripAndOwnerOnlyFile)
{
    EXPECT_TRUE(UserDefaults::boolValue(QStringLiteral("detect.zoom"), true));
    UserDefaults::setValue(QStringLiteral("detect.zoom"), false);
    UserDefaults::setValue(QStringLiteral("calendarCache.ABC"), QByteArray("{\"events\":[]}"));
    EXPECT_FALSE(UserDefaults::boolValue(QStringLiteral("detect.zoom"), true));
    EXPECT_EQ(UserDefaults::value(QStringLiteral("calendarCache.ABC")).toByteArray(), QByteArray("{\"events\":[]}"));

    EXPECT_EQ(QFile::permissions(UserDefaults::filePath()) & 0x0077, QFile::Permissions());

    UserDefaults::remove(QStringLiteral("detect.zoom"));
    EXPECT_FALSE(UserDefaults::contains(QStringLiteral("detect.zoom")));
}
