#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "service/L10n.h"

namespace {

TEST(L10n, AutomaticLanguageFromTheDesktopOrder)
{
    struct Case
    {
        QStringList order;
        const char *code;
    };
    const Case cases[] = {
        {{"zh-Hans-CN", "de-CH", "en-GB"}, "de"},
        {{"no-NO"}, "nb"},
        {{"nn"}, "nb"},
        {{"nb_NO.UTF-8"}, "nb"},
        {{"pt-BR"}, "pt"},
        {{"pt_BR.UTF-8@euro"}, "pt"},
        {{"ja", "ko"}, "en"},
        {{}, "en"},
        {{"C", "POSIX", "fr_FR"}, "fr"},
        {{"FI"}, "fi"},
        {{"sv-SE", "da"}, "sv"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(L10n::automaticLanguage(c.order), QString::fromLatin1(c.code)) << c.order.join(',').toStdString();
}

TEST(L10n, PortugueseUsesThePortugueseRegion)
{
    L10n l10n(nullptr);
    l10n.setSystemLanguagesSource([] { return QStringList{"pt-BR"}; });
    l10n.setPreference("auto");
    EXPECT_EQ(l10n.code(), "pt");
    EXPECT_EQ(l10n.locale().territory(), QLocale::Portugal);
    EXPECT_EQ(l10n.locale().language(), QLocale::Portuguese);
}

TEST(L10n, StoredChoiceAndChanges)
{
    UserDefaults::setValue("uiLanguage", "xx");
    L10n l10n(nullptr);
    l10n.setSystemLanguagesSource([] { return QStringList{"de-AT"}; });
    EXPECT_EQ(l10n.preference(), "auto");

    QSignalSpy preference(&l10n, &L10n::preferenceChanged);
    QSignalSpy code(&l10n, &L10n::codeChanged);
    l10n.setPreference("fr");
    EXPECT_EQ(l10n.code(), "fr");
    EXPECT_EQ(UserDefaults::stringValue("uiLanguage"), "fr");
    EXPECT_EQ(preference.count(), 1);
    EXPECT_EQ(code.count(), 1);

    // The same choice again changes nothing and writes nothing.
    UserDefaults::remove("uiLanguage");
    l10n.setPreference("fr");
    EXPECT_FALSE(UserDefaults::contains("uiLanguage"));
    EXPECT_EQ(preference.count(), 1);

    // "auto" follows the desktop; refreshing with the same order is silent.
    l10n.setPreference("auto");
    EXPECT_EQ(l10n.code(), "de");
    EXPECT_EQ(UserDefaults::stringValue("uiLanguage"), "auto");
    l10n.refreshAutomatic();
    EXPECT_EQ(code.count(), 2);
    l10n.setSystemLanguagesSource([] { return QStringList{"it-IT"}; });
    l10n.refreshAutomatic();
    EXPECT_EQ(l10n.code(), "it");
    EXPECT_EQ(code.count(), 3);

    // Not a language of the table: "auto".
    l10n.setPreference("EN");
    EXPECT_EQ(l10n.preference(), "auto");
    UserDefaults::remove("uiLanguage");
}

TEST(L10n, QmlTextsFollowALanguageChange)
{
    L10n *l10n = L10n::shared();
    l10n->setPreference("en");
    QQmlEngine engine;
    l10n->registerEngine(&engine);
    QQmlComponent component(&engine);
    component.setData(R"(import QtQml
QtObject { property string text: qsTr("Please sign in again.") })", QUrl("qrc:/test.qml"));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("text").toString(), "Please sign in again.");

    l10n->setPreference("nl");
    EXPECT_EQ(object->property("text").toString(), "Log opnieuw in.");
    EXPECT_EQ(localized(u"Request failed (%1)").arg(404), "Verzoek mislukt (404)");
    EXPECT_EQ(localized(u"A text nobody translated"), "A text nobody translated");
    l10n->setPreference("en");
    EXPECT_EQ(object->property("text").toString(), "Please sign in again.");
}

// Every embedded table is a flat object of strings for one of the 15 other
// languages, and each translation keeps its key's placeholders.
TEST(L10n, TranslationTablesAreWellFormed)
{
    static const QRegularExpression placeholder(QStringLiteral("%\\d+"));
    auto placeholders = [](const QString &text) {
        QStringList found;
        for (auto it = placeholder.globalMatch(text); it.hasNext();)
            found.append(it.next().captured());
        found.sort();
        return found;
    };
    int files = 0;
    QDirIterator it(":/i18n", {"*.json"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        const QString code = QFileInfo(path).completeBaseName();
        EXPECT_TRUE(L10n::languageCodes().contains(code) && code != "en") << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        ASSERT_TRUE(doc.isObject()) << path.toStdString() << ": " << error.errorString().toStdString();
        const QJsonObject table = doc.object();
        for (auto entry = table.begin(); entry != table.end(); ++entry) {
            ASSERT_TRUE(entry.value().isString()) << path.toStdString() << ": " << entry.key().toStdString();
            EXPECT_FALSE(entry.value().toString().isEmpty()) << path.toStdString() << ": " << entry.key().toStdString();
            EXPECT_EQ(placeholders(entry.key()), placeholders(entry.value().toString()))
                << path.toStdString() << ": " << entry.key().toStdString();
        }
    }
    EXPECT_GE(files, 15);
}

}
