#include <QDir>
#include <QFile>
#include <QFileInfo>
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

TEST(UserDefaults, AFileAndFolderMadeWiderAreNarrowed)
{
    const QString path = UserDefaults::filePath();
    const QString folder = QFileInfo(path).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.close();
    const auto wide = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(path, wide));
    ASSERT_TRUE(QFile::setPermissions(folder, wide | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));

    UserDefaults::setValue(QStringLiteral("recordingLanguage"), QStringLiteral("de"));
    EXPECT_EQ(QFile::permissions(path) & 0x0077, QFile::Permissions());
    EXPECT_EQ(QFile::permissions(folder) & 0x0077, QFile::Permissions());
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("recordingLanguage")), QStringLiteral("de"));
}
