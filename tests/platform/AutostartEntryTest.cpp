#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/AutostartEntry.h"

namespace {

// A home folder whose path needs quoting: spaces, quotes, a dollar and a
// backslash, with the config folder found through HOME. (A percent sign is
// written as the standard says, "%%", but GLib looks for the program before
// it undoes that, so GNOME's launcher cannot run such a path at all.)
class AutostartEntryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        home = base.path() + QStringLiteral("/Ada's \"home\" $HOME \\ x");
        ASSERT_TRUE(QDir().mkpath(home));
        savedHome = qgetenv("HOME");
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home));
        qunsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override
    {
        qputenv("HOME", savedHome);
        qputenv("XDG_CONFIG_HOME", savedConfig);
    }

    // A program in the home folder that leaves a mark when it runs.
    QString writeProgram()
    {
        const QString dir = home + QStringLiteral("/Apps/Bre vanto `x`");
        EXPECT_TRUE(QDir().mkpath(dir));
        const QString program = dir + QStringLiteral("/brevanto");
        QFile file(program);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/ran\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return program;
    }

    static QString readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir base;
    QString home;
    QByteArray savedHome, savedConfig;
};

}

TEST_F(AutostartEntryTest, WrittenReadBackStartedByTheDesktopAndRemoved)
{
    EXPECT_EQ(AutostartEntry::path(), home + QStringLiteral("/.config/autostart/digital.ozr.brevanto.desktop"));
    EXPECT_FALSE(AutostartEntry::isEnabled());
    EXPECT_FALSE(AutostartEntry::disable()); // nothing to remove is no failure

    const QString program = writeProgram();
    ASSERT_FALSE(AutostartEntry::enable(program));
    EXPECT_TRUE(AutostartEntry::isEnabled());
    // No temporary file is left beside the entry.
    EXPECT_EQ(QDir(AutostartEntry::folder()).entryList(QDir::Files),
              QStringList{QStringLiteral("digital.ozr.brevanto.desktop")});

    // The desktop's own tools accept the entry and start the program from it, as one argument.
    if (const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        !validate.isEmpty()) {
        QProcess check;
        check.start(validate, {AutostartEntry::path()});
        ASSERT_TRUE(check.waitForFinished(10000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    }
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        GTEST_SKIP() << "gio is not installed; the entry's Exec line was not run";
    QProcess launch;
    launch.start(gio, {QStringLiteral("launch"), AutostartEntry::path()});
    ASSERT_TRUE(launch.waitForFinished(10000));
    EXPECT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
    const QString mark = QFileInfo(program).dir().filePath(QStringLiteral("ran"));
    QTRY_VERIFY(QFile::exists(mark));
    QTRY_COMPARE(readAll(mark).trimmed(), QStringLiteral("0"));

    ASSERT_FALSE(AutostartEntry::disable());
    EXPECT_FALSE(QFile::exists(AutostartEntry::path()));
    EXPECT_FALSE(AutostartEntry::isEnabled());
}

TEST_F(AutostartEntryTest, AnEntrySwitchedOffByTheDesktopReadsAsOff)
{
    const struct
    {
        const char *text;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=brevanto\n", true},
        {"[Desktop Entry]\nExec=brevanto\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=brevanto\nHidden = true\n", false},
        {"[Desktop Entry]\nExec=brevanto\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=brevanto\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        // Keys of other groups and comments do not count.
        {"[Desktop Entry]\nExec=brevanto\n# Hidden=true\n[Desktop Action quit]\nHidden=true\n", true},
    };
    ASSERT_TRUE(QDir().mkpath(AutostartEntry::folder()));
    for (const auto &c : cases) {
        QFile file(AutostartEntry::path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        EXPECT_EQ(AutostartEntry::isEnabled(), c.enabled) << c.text;
    }
    // Switching on replaces an entry the desktop switched off.
    ASSERT_FALSE(AutostartEntry::enable(QStringLiteral("/usr/bin/brevanto")));
    EXPECT_TRUE(AutostartEntry::isEnabled());
}

TEST_F(AutostartEntryTest, AnEntryThatCannotBeWrittenOrRemovedGivesTheSystemsError)
{
    // A folder in the entry's place: neither written over nor removed, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(AutostartEntry::path()));
    const auto written = AutostartEntry::enable(QStringLiteral("/usr/bin/brevanto"));
    ASSERT_TRUE(written);
    EXPECT_FALSE(written->isEmpty());
    EXPECT_FALSE(AutostartEntry::isEnabled());
    const auto removed = AutostartEntry::disable();
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->isEmpty());
}

TEST_F(AutostartEntryTest, AProgramPathWithAControlCharacterIsNotWritten)
{
    const auto refused = AutostartEntry::enable(QStringLiteral("/opt/Brevanto\nHidden=false\nExec=/tmp/evil"));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->isEmpty());
    EXPECT_FALSE(QFile::exists(AutostartEntry::path()));
    EXPECT_TRUE(AutostartEntry::contents(QStringLiteral("/opt/a\u009bb")).isEmpty());
}
