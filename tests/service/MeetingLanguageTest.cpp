/*
 * Pins the list of meeting languages: 32 codes in a fixed order, with "auto" first under a label
 * the caller passes in and the others named in the given locale. The second test checks the naming
 * alone, including codes for which no name is known.
 */
#include <gtest/gtest.h>

#include "service/MeetingLanguage.h"

TEST(MeetingLanguageOptions, FixedOrderAutoFirstNamesInTheLocale)
{
    const QList<MeetingLanguage> french =
        meetingLanguageOptions(QLocale(QStringLiteral("fr_FR")), QStringLiteral("Détection auto"));
    ASSERT_EQ(french.size(), 32);
    EXPECT_EQ(french.first(), (MeetingLanguage{QStringLiteral("auto"), QStringLiteral("Détection auto")}));
    EXPECT_EQ(french.at(11).code, QStringLiteral("no")); // the service's Norwegian, not "nb"
    EXPECT_EQ(french.last().code, QStringLiteral("ko"));

    // Joined into one string, so a failure shows the whole order at once.
    QStringList codes;
    for (const MeetingLanguage &option : french)
        codes << option.code;
    EXPECT_EQ(codes.join(u' '),
              QStringLiteral(
                  "auto nl en de fr es it pt pl sv da no fi cs sk hu ro bg el tr uk ru ar he hi id ms vi th zh ja ko"));
    // The capital can be demanded because French names use Latin letters; in a script without
    // capitals isUpper() would be false.
    for (const MeetingLanguage &option : french) {
        EXPECT_FALSE(option.name.isEmpty()) << option.code.toStdString();
        EXPECT_TRUE(option.name.at(0).isUpper()) << option.name.toStdString();
    }

    // French writes language names in lower case; as a list entry it starts with a capital.
    EXPECT_EQ(french.at(3).name, QStringLiteral("Allemand"));
    // Row 3 is "de" in both lists, as the order goes by code and does not shift with the
    // translated names.
    const QList<MeetingLanguage> english =
        meetingLanguageOptions(QLocale(QStringLiteral("en_US")), QStringLiteral("Auto-detect"));
    EXPECT_EQ(english.at(3).name, QStringLiteral("German"));
}

TEST(MeetingLanguageOptions, DisplayNames)
{
    const struct
    {
        const char *code;
        const char *locale;
        const char *name;
    } cases[] = {
        {"no", "de_DE", "Norwegisch"},
        {"de", "hu_HU", "Német"},
        {"nl", "nl_NL", "Nederlands"},
        {"ja", "pl_PL", "Japoński"},
        {"zz", "fr_FR", "zz"}, // no name known: the code itself
        {"", "fr_FR", ""},
    };
    // The expected names hold letters outside ASCII, as in "Német", so they are read as UTF-8.
    for (const auto &c : cases)
        EXPECT_EQ(languageDisplayName(QString::fromUtf8(c.code), QLocale(QString::fromLatin1(c.locale))),
                  QString::fromUtf8(c.name))
            << c.code << " in " << c.locale;
}
