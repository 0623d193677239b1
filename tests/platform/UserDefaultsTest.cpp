/*
 * Checks that settings survive being written and read, that their file stays private to its owner,
 * and that typed keys read strictly and keep their form on disk. Values go in through the untyped
 * setValue() or a declared setting's set(), and are read back through either side or straight from
 * the file. The tests work on the one file at filePath(), so a value left behind can be seen by a
 * later test; several therefore remove their keys at the end.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <optional>

#include "platform/UserDefaults.h"

TEST(UserDefaults, RoundTripAndOwnerOnlyFile)
{
    // Nothing is stored under this key yet, so the given default comes back. The same call returns
    // false further down, once false is stored.
    EXPECT_TRUE(UserDefaults::boolValue(QStringLiteral("detect.zoom"), true));
    UserDefaults::setValue(QStringLiteral("detect.zoom"), false);
    UserDefaults::setValue(QStringLiteral("calendarCache.ABC"), QByteArray("{\"events\":[]}"));
    EXPECT_FALSE(UserDefaults::boolValue(QStringLiteral("detect.zoom"), true));
    EXPECT_EQ(UserDefaults::value(QStringLiteral("calendarCache.ABC")).toByteArray(), QByteArray("{\"events\":[]}"));

    // Qt's permission flags use one hex digit for each class of user, and the last two are group
    // and others. 0x0077 therefore picks out every right that someone other than the owner could
    // have.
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
    // Append creates the file if it is missing and leaves existing content alone; opening it for
    // plain writing would empty it.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.close();
    const auto wide = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(path, wide));
    // A folder needs the execute right to be entered; without the owner's, the file inside could
    // not be reached.
    ASSERT_TRUE(QFile::setPermissions(folder, wide | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));

    // One write has to narrow both the file and its folder, and still store the value.
    UserDefaults::setValue(QStringLiteral("recordingLanguage"), QStringLiteral("de"));
    EXPECT_EQ(QFile::permissions(path) & 0x0077, QFile::Permissions());
    EXPECT_EQ(QFile::permissions(folder) & 0x0077, QFile::Permissions());
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("recordingLanguage")), QStringLiteral("de"));
}

// A bool reads strictly, whatever wrote it: this app (a real bool), an INI file
// ("true", "false"), or a hand ("1", "0"); anything else, a number too, is the
// key's default.
TEST(UserDefaults, BoolsReadStrictlyAndAnythingElseIsTheDefault)
{
    // An empty read means the stored value is no valid bool. The type counts as well as the text:
    // the string "1" is true, but the number 1 is not accepted. The list is what QSettings makes
    // of an unquoted INI line with a comma, such as true, false.
    const struct
    {
        QVariant stored;
        std::optional<bool> read;
    } cases[] = {
        {true, true},
        {false, false},
        {QStringLiteral("true"), true},
        {QStringLiteral("1"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("0"), false},
        {0, std::nullopt},
        {1, std::nullopt},
        {QStringLiteral("yes"), std::nullopt},
        {QStringLiteral("TRUE"), std::nullopt},
        {QStringLiteral("off"), std::nullopt},
        {QString(), std::nullopt},
        {2, std::nullopt},
        {QStringList{QStringLiteral("true"), QStringLiteral("false")}, std::nullopt},
    };
    // Two settings with opposite defaults tell a fallback from a real reading: "yes" must give
    // true for the first and false for the second, while "0" gives false for both.
    const UserDefaults::Setting<bool> onByDefault = UserDefaults::detect(QStringLiteral("zoom"), true);
    const UserDefaults::Setting<bool> offByDefault = UserDefaults::detect(QStringLiteral("chrome"), false);
    for (const auto &c : cases) {
        // The type name is needed in the trace, as the number 1 and the string "1" print alike.
        SCOPED_TRACE(c.stored.toString().toStdString() + " (" + c.stored.typeName() + ")");
        for (const auto *setting : {&onByDefault, &offByDefault}) {
            // Stored untyped under the setting's own key, because the typed setter could not write
            // most of these values.
            UserDefaults::setValue(setting->key(), c.stored);
            EXPECT_EQ(setting->stored(), c.read);
            EXPECT_EQ(setting->value(), c.read.value_or(setting->fallback()));
            EXPECT_EQ(UserDefaults::boolValue(setting->key(), setting->fallback()), setting->value());
        }
    }
    onByDefault.remove();
    EXPECT_EQ(onByDefault.stored(), std::nullopt);
    EXPECT_TRUE(onByDefault.value());
    offByDefault.remove();
}

// A file an earlier version wrote reads the same through the declared keys:
// the names stay, and so does each value's form in the file.
TEST(UserDefaults, DeclaredKeysReadWhatEarlierVersionsStored)
{
    // Bools are stored as strings here, the form in which an INI file gives them back.
    UserDefaults::setValue(QStringLiteral("uploadOverCellular"), QStringLiteral("false"));
    UserDefaults::setValue(QStringLiteral("autoAnswerPrompts"), QStringLiteral("false"));
    UserDefaults::setValue(QStringLiteral("recordingLanguage"), QStringLiteral("de"));
    UserDefaults::setValue(QStringLiteral("lastFinalizedRecording"), QStringLiteral(R"({"id":"A"})"));
    UserDefaults::setValue(QStringLiteral("calendarCache.u1"), QByteArray(R"({"events":[]})"));
    EXPECT_FALSE(UserDefaults::uploadOverCellular().value());
    EXPECT_FALSE(UserDefaults::autoAnswerPrompts().value());
    EXPECT_EQ(UserDefaults::recordingLanguage().value(), QStringLiteral("de"));
    EXPECT_EQ(UserDefaults::lastFinalizedRecording().value(), QStringLiteral(R"({"id":"A"})"));
    EXPECT_EQ(UserDefaults::calendarCache(QStringLiteral("u1")).value(), QByteArray(R"({"events":[]})"));

    // Written back, each keeps the form an earlier version reads.
    UserDefaults::recordingLanguage().set(QStringLiteral("fr"));
    UserDefaults::lastFinalizedRecording().set(QStringLiteral(R"({"id":"B"})"));
    UserDefaults::uploadOverCellular().set(true);
    // Reads the file itself right after the setters, so their values must already be on disk.
    // Going through UserDefaults would not show the form they are written in.
    QFile file(UserDefaults::filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("recordingLanguage=fr\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("uploadOverCellular=true\n")) << text.toStdString();
    // QSettings escapes the inner quotes with backslashes. The raw literal keeps these as they
    // are, so the newline needs an ordinary literal of its own.
    EXPECT_TRUE(text.contains(R"(lastFinalizedRecording={\"id\":\"B\"})"
                              "\n"))
        << text.toStdString();

    for (const char *key :
         {"uploadOverCellular", "autoAnswerPrompts", "recordingLanguage", "lastFinalizedRecording", "calendarCache.u1"})
        UserDefaults::remove(QString::fromLatin1(key));
    // With the keys gone, the declared defaults show through again: true and "auto".
    EXPECT_TRUE(UserDefaults::uploadOverCellular().value());
    EXPECT_EQ(UserDefaults::recordingLanguage().value(), QStringLiteral("auto"));
}
