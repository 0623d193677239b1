/*
 * Checks how the interface language is chosen and whether the embedded translations fit the texts
 * they translate. The first tests feed L10n an invented desktop order and follow the choice
 * through preference, resolved code, stored value and signals, up to a living QML object whose
 * text changes. The others read the JSON tables and QML sources from the program's resources and
 * compare them: keys with view texts, placeholders with placeholders, counted messages with ICU's
 * plural rules. UserDefaults and L10n::shared() outlive a single test, so the tests set the state
 * they start from.
 */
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
#include <memory>
#include <unicode/msgfmt.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include "platform/UserDefaults.h"
#include "service/L10n.h"

namespace {

// The first entry the app has a language for wins: with "zh-Hans-CN", "de-CH", "en-GB" the Chinese
// entry is passed over and "de" is taken before English. An order without a match, or an empty
// one, gives "en".
TEST(L10n, AutomaticLanguageFromTheDesktopOrder)
{
    struct Case
    {
        QStringList order;
        const char *code;
    };
    // Desktop names come as language tags and as POSIX names. Region, encoding and modifier fall
    // away, so "pt_BR.UTF-8@euro" gives "pt"; capitals do not matter, "C" and "POSIX" are passed
    // over, and both "no" and "nn" lead to "nb".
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

// Qt completes a bare "pt" to Brazil, so the locale of Portugal has to be chosen explicitly, even
// when the desktop itself asks for Brazil.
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
    // An unusable stored value, put there before the object exists, has to be taken as "auto".
    UserDefaults::setValue("uiLanguage", "xx");
    L10n l10n(nullptr);
    l10n.setSystemLanguagesSource([] { return QStringList{"de-AT"}; });
    EXPECT_EQ(l10n.preference(), "auto");

    // The spies start here and are not reset, so the counts below run on: the code changes to "fr"
    // (1), "de" (2) and "it" (3).
    QSignalSpy preference(&l10n, &L10n::preferenceChanged);
    QSignalSpy code(&l10n, &L10n::codeChanged);
    l10n.setPreference("fr");
    EXPECT_EQ(l10n.code(), "fr");
    EXPECT_EQ(UserDefaults::stringValue("uiLanguage"), "fr");
    EXPECT_EQ(preference.count(), 1);
    EXPECT_EQ(code.count(), 1);

    // The same choice again changes nothing and writes nothing.
    UserDefaults::remove("uiLanguage");
    // With the key deleted just before, a write would show by bringing it back.
    l10n.setPreference("fr");
    EXPECT_FALSE(UserDefaults::contains("uiLanguage"));
    EXPECT_EQ(preference.count(), 1);

    // "auto" follows the desktop; refreshing with the same order is silent.
    l10n.setPreference("auto");
    EXPECT_EQ(l10n.code(), "de");
    // What is stored is the word "auto", not the language it led to, so a later change of the
    // desktop's order can still be followed.
    EXPECT_EQ(UserDefaults::stringValue("uiLanguage"), "auto");
    l10n.refreshAutomatic();
    EXPECT_EQ(code.count(), 2);
    l10n.setSystemLanguagesSource([] { return QStringList{"it-IT"}; });
    l10n.refreshAutomatic();
    EXPECT_EQ(l10n.code(), "it");
    EXPECT_EQ(code.count(), 3);

    // Not a language of the table: "auto".
    l10n.setPreference("EN");
    // Matching is strict here, unlike for the desktop's order, where "FI" is accepted as "fi".
    EXPECT_EQ(l10n.preference(), "auto");
    UserDefaults::remove("uiLanguage");
}

TEST(L10n, QmlTextsFollowALanguageChange)
{
    // The shared instance is needed because localized() below takes no L10n and answers in the
    // shared one's language.
    L10n *l10n = L10n::shared();
    l10n->setPreference("en");
    QQmlEngine engine;
    l10n->registerEngine(&engine);
    QQmlComponent component(&engine);
    component.setData(R"(import QtQml
QtObject { property string text: qsTr("Please sign in again.") })",
                      QUrl("qrc:/test.qml"));
    // Made once and kept through both changes: the text of this same object has to follow, which
    // it does only if its qsTr binding is evaluated again.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("text").toString(), "Please sign in again.");

    l10n->setPreference("nl");
    EXPECT_EQ(object->property("text").toString(), "Log opnieuw in.");
    // The key is the text with %1 still in it, so the number is filled in after the lookup. A text
    // without an entry comes back as it is.
    EXPECT_EQ(localized(u"Request failed (%1)").arg(404), "Verzoek mislukt (404)");
    EXPECT_EQ(localized(u"A text nobody translated"), "A text nobody translated");
    // Also keeps the shared instance from staying Dutch for the tests that follow.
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
        // Sorted because a translation may reorder: "%1 of %2" and "%2: %1" both give %1, %2.
        // Repeats are kept, so a placeholder used twice in the key must appear twice in the value.
        found.sort();
        return found;
    };
    int files = 0;
    QDirIterator it(":/i18n", {"*.json"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        const QString code = QFileInfo(path).completeBaseName();
        // The file's base name is the language code, whatever folder it lies in. English has no
        // table, since the keys are its texts.
        EXPECT_TRUE(L10n::languageCodes().contains(code) && code != "en") << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        // Fails for broken JSON and also for a valid document with an array at the top; the parse
        // error explains only the first.
        ASSERT_TRUE(doc.isObject()) << path.toStdString() << ": " << error.errorString().toStdString();
        const QJsonObject table = doc.object();
        for (auto entry = table.begin(); entry != table.end(); ++entry) {
            ASSERT_TRUE(entry.value().isString()) << path.toStdString() << ": " << entry.key().toStdString();
            EXPECT_FALSE(entry.value().toString().isEmpty()) << path.toStdString() << ": " << entry.key().toStdString();
            QStringList inKey = placeholders(entry.key());
            QStringList inValue = placeholders(entry.value().toString());
            // A counted message repeats its placeholders once per plural form,
            // and a language may have more forms than English.
            if (entry.key().contains(u", plural,")) {
                // With %1 in two English forms and four Polish ones, the lists would be two and
                // four long; reduced, each holds one %1.
                inKey.removeDuplicates();
                inValue.removeDuplicates();
            }
            EXPECT_EQ(inKey, inValue) << path.toStdString() << ": " << entry.key().toStdString();
        }
    }
    // A language may have tables in several folders, so this is a lower bound. It also catches
    // missing resources, where the loop above would pass without checking anything.
    EXPECT_GE(files, 15);
}

// The tables of every folder, merged per language as the app merges them.
QHash<QString, QJsonObject> mergedTables()
{
    QHash<QString, QJsonObject> tables;
    QDirIterator it(":/i18n", {"*.json"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The first file of a language creates its entry and later folders add to it; a key found
        // twice keeps the value read last. The reference is fetched anew for each file, as a
        // growing hash may move its entries.
        QJsonObject &merged = tables[QFileInfo(file.fileName()).completeBaseName()];
        const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
        for (auto entry = table.begin(); entry != table.end(); ++entry)
            merged.insert(entry.key(), entry.value());
    }
    return tables;
}

// The English keys of the views: every qsTr("...") of every QML file in the
// app's module, with the file that shows it.
QMultiHash<QString, QString> viewTexts()
{
    // Takes a double-quoted text right after the bracket. A backslash is matched together with the
    // character behind it, so an escaped quote does not end the text. The closing quote must be
    // followed at once by the bracket, so only calls with this single literal count.
    static const QRegularExpression qsTr(QStringLiteral(R"re(qsTr\("((?:[^"\\]|\\.)*)"\))re"));
    static const QRegularExpression escape(QStringLiteral(R"re(\\(.))re"));
    QMultiHash<QString, QString> texts;
    QDirIterator it(":/qt/qml/Brevanto", {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile qml(it.next());
        if (!qml.open(QIODevice::ReadOnly))
            continue;
        const QString source = QString::fromUtf8(qml.readAll());
        for (auto match = qsTr.globalMatch(source); match.hasNext();) {
            QString key = match.next().captured(1);
            // JavaScript's escapes, as the engine reads them.
            QString unescaped;
            // The end of the last escape handled. For a\nb the loop copies "a", adds a line break
            // and sets this to 3; the rest from there, "b", is added after the loop.
            qsizetype from = 0;
            for (auto e = escape.globalMatch(key); e.hasNext();) {
                const auto m = e.next();
                unescaped += key.mid(from, m.capturedStart() - from);
                const QChar c = m.captured(1).at(0);
                unescaped += c == u'n' ? QChar(u'\n') : c == u't' ? QChar(u'\t') : c;
                from = m.capturedEnd();
            }
            unescaped += key.mid(from);
            // Several views may show the same text, hence a multi-hash; the file name serves only
            // the failure messages.
            texts.insert(unescaped, QFileInfo(qml.fileName()).fileName());
        }
    }
    return texts;
}

// The plural forms a message offers ("one", "few", "=0", ...).
QSet<QString> pluralForms(const QString &message)
{
    // A form name counts only at the start, after white space or after a closing brace, and only
    // with an opening brace behind it. So "one {# file} other {# files}" gives "one" and "other",
    // while the words within the braces are left alone.
    static const QRegularExpression form(QStringLiteral(R"re((?:^|[\s}])(=\d+|zero|one|two|few|many|other)\s*\{)re"));
    QSet<QString> forms;
    for (auto it = form.globalMatch(message); it.hasNext();)
        forms.insert(it.next().captured(1));
    return forms;
}

// Empty when the message parses as an ICU message in the language and has a
// form for each plural category the language gives a whole count; else what is wrong.
QString countMessageFault(const QString &message, const QString &code)
{
    // ICU reports errors through this variable and expects it to hold success on entry, so it is
    // checked after each step that can fail.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(code.toLatin1().constData());
    // QString and ICU both hold UTF-16, so the buffer needs no conversion and the size is counted
    // in the same units.
    const icu::UnicodeString pattern(reinterpret_cast<const UChar *>(message.utf16()), int32_t(message.size()));
    icu::MessageFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return QStringLiteral("does not parse: %1").arg(QString::fromLatin1(u_errorName(status)));
    const std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    if (U_FAILURE(status))
        return QStringLiteral("no plural rules");
    // A message that lacks a category still parses, and ICU would quietly use "other" for it, so
    // the forms are compared by hand.
    const QSet<QString> forms = pluralForms(message);
    if (!forms.contains(QStringLiteral("other")))
        return QStringLiteral("has no \"other\" form");
    // Going through whole counts asks only for the categories they reach: in Polish 1 is "one", 2
    // is "few" and 5 is "many". A category that begins beyond 1000 is not asked for, and an exact
    // form such as "=0" can stand in for the category of that number.
    for (int n = 0; n <= 1000; ++n) {
        const icu::UnicodeString category = rules->select(double(n));
        const QString name(reinterpret_cast<const QChar *>(category.getBuffer()), category.length());
        if (!forms.contains(name) && !forms.contains(QStringLiteral("=%1").arg(n)))
            return QStringLiteral("has no \"%1\" form (for %2)").arg(name).arg(n);
    }
    return {};
}

// Every text a view shows has a translation in each language, whichever
// folder's table holds it; and every counted text, English or translated,
// is a message its language can format.
TEST(L10n, EveryViewTextInEveryLanguageAndEveryCountedTextFormats)
{
    const QMultiHash<QString, QString> texts = viewTexts();
    const QHash<QString, QJsonObject> tables = mergedTables();
    // Without texts the loops below would have little to check and could pass.
    ASSERT_GT(texts.uniqueKeys().size(), 150) << "the views were not found";
    for (const QString &code : L10n::languageCodes()) {
        if (code == u"en")
            continue;
        ASSERT_TRUE(tables.contains(code)) << code.toStdString();
        const QJsonObject &table = tables[code];
        // Checked in one direction only: a table may hold more than the views show, such as texts
        // that C++ passes to localized().
        for (const QString &key : texts.uniqueKeys())
            EXPECT_TRUE(table.contains(key))
                << code.toStdString() << ": " << texts.value(key).toStdString() << ": " << key.toStdString();
        for (auto entry = table.begin(); entry != table.end(); ++entry) {
            if (!entry.key().contains(u", plural,"))
                continue;
            // The key is itself the English message, so it is held to English plural rules and the
            // value to those of its own language.
            EXPECT_EQ(countMessageFault(entry.key(), QStringLiteral("en")), QString()) << entry.key().toStdString();
            EXPECT_EQ(countMessageFault(entry.value().toString(), code), QString())
                << code.toStdString() << ": " << entry.value().toString().toStdString();
        }
    }
    // The check itself finds a missing form and a broken message.
    EXPECT_NE(countMessageFault(QStringLiteral("{0, plural, one {# plik} other {# pliki}}"), QStringLiteral("pl")),
              QString());
    // The plural's last closing brace is missing here, so the pattern does not parse; the Polish
    // message above parses but has no "few" form, which a count of 2 needs.
    EXPECT_NE(countMessageFault(QStringLiteral("{0, plural, one {# file} other {# files}"), QStringLiteral("en")),
              QString());
}

}
