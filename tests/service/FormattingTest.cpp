/*
 * Compares durations, dates and times as text with the exact strings expected for a locale, a time
 * zone and an interface language. The moments are fixed in UTC and LocalZone switches TZ around
 * them, so the expected local times do not depend on the machine's zone. Two tests name the locale
 * themselves; a third sets the preference on the shared L10n object, and the texts then follow the
 * last preference set.
 */
#include <QDateTime>
#include <QTimeZone>
#include <cmath>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>

#include "service/Formatting.h"
#include "service/L10n.h"
#include "service/MeetingLanguage.h"

namespace {

// The system's zone for one test: the texts are local times.
class LocalZone
{
public:
    // Both members are read before the body overwrites TZ. The flag is needed because qgetenv
    // returns an empty array for an unset variable as well as for an empty one.
    explicit LocalZone(const char *zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // The C library takes up the new TZ here; changing the variable alone may leave the old
        // zone in use.
        tzset();
    }
    // Objects may nest: the last one made goes first and puts back the zone of the one before it.
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

QDateTime utc(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}

}

TEST(DurationText, MinutesBelowAnHourHoursFromThenOn)
{
    // Fractions are cut off, not rounded: 3599.99 stays 59:59 and does not become an hour. 7389 is
    // 2 * 3600 + 3 * 60 + 9, hence 2:03:09. Negative, NaN and infinite input gives 0:00.
    const struct
    {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "0:00"},
        {7.9, "0:07"},
        {59.9, "0:59"},
        {545, "9:05"},
        {3599, "59:59"},
        {3599.99, "59:59"},
        {3600, "1:00:00"},
        {7389, "2:03:09"},
        {36000, "10:00:00"},
        {45296, "12:34:56"},
        {-5, "0:00"},
        {std::nan(""), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(durationText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(DateText, StylesInTheLocaleAndTheSystemZone)
{
    const LocalZone zone("Europe/Berlin");
    const QDateTime moment = utc(2025, 3, 5, 13, 5); // 14:05 in Berlin
    // The narrow no-break space before PM. It looks like a plain space, but the comparison would
    // fail with one.
    const QString nnbsp(QChar(0x202F));
    const struct
    {
        const char *locale;
        DateStyle date;
        TimeStyle time;
        QString text;
    } cases[] = {
        {"en_US", DateStyle::Omitted, TimeStyle::Shortened, QStringLiteral("2:05") + nnbsp + QStringLiteral("PM")},
        {"en_US", DateStyle::Abbreviated, TimeStyle::Shortened,
         QStringLiteral("Mar 5, 2025, 2:05") + nnbsp + QStringLiteral("PM")},
        {"en_US", DateStyle::Abbreviated, TimeStyle::Omitted, QStringLiteral("Mar 5, 2025")},
        {"de_DE", DateStyle::Omitted, TimeStyle::Shortened, QStringLiteral("14:05")},
        {"de_DE", DateStyle::Abbreviated, TimeStyle::Shortened, QStringLiteral("5. März 2025, 14:05")},
        {"fr_FR", DateStyle::Abbreviated, TimeStyle::Shortened, QStringLiteral("5 mars 2025, 14:05")},
        {"fi_FI", DateStyle::Omitted, TimeStyle::Shortened, QStringLiteral("14.05")},
        {"de_DE", DateStyle::Omitted, TimeStyle::Omitted, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dateText(moment, c.date, c.time, QLocale(QString::fromLatin1(c.locale))), c.text) << c.locale;

    // The same moment seen from another zone is another local time.
    const LocalZone newYork("America/New_York");
    // New York is five hours behind UTC in early March, so 13:05 becomes 08:05.
    EXPECT_EQ(dateText(moment, DateStyle::Omitted, TimeStyle::Shortened, QLocale(QStringLiteral("de_DE"))),
              QStringLiteral("08:05"));
}

TEST(DateText, FollowsTheInterfaceLanguage)
{
    const LocalZone zone("Europe/Berlin");
    const QDateTime moment = utc(2025, 3, 5, 13, 5);

    // dateText gets no locale below and follows this preference, so it has to be set before each
    // group of checks.
    L10n::shared()->setPreference(QStringLiteral("de"));
    EXPECT_EQ(dateText(moment, DateStyle::Abbreviated, TimeStyle::Shortened), QStringLiteral("5. März 2025, 14:05"));
    EXPECT_EQ(meetingLanguageOptions().first().name, QStringLiteral("Automatisch erkennen"));

    // English keeps the desktop's region: "Mar 5, 2025" in the US, "5 Mar 2025" in Britain.
    L10n::shared()->setPreference(QStringLiteral("en"));
    // Only the month is checked, since the order of day and month depends on the desktop's region.
    EXPECT_TRUE(dateText(moment, DateStyle::Abbreviated, TimeStyle::Omitted).contains(QStringLiteral("Mar")));
    EXPECT_EQ(meetingLanguageOptions().first().name, QStringLiteral("Auto-detect"));
    EXPECT_EQ(meetingLanguageOptions().at(3).name, QStringLiteral("German"));
}

// Qt has no data for German in the United States and would write Germany's way;
// ICU writes the language's words in the region's clock.
TEST(DateText, WritesTheInterfaceLanguageInTheDesktopsRegion)
{
    const LocalZone zone("Europe/Berlin");
    const QDateTime moment = utc(2026, 3, 5, 13, 7); // 14:07 in Berlin
    const QString nnbsp(QChar(0x202F));
    // language and territory go in, name and text are expected. Without a territory de stays bare,
    // while pt becomes pt_PT.
    const struct
    {
        const char *language;
        QLocale::Territory territory;
        const char *name;
        QString text;
    } cases[] = {
        {"de", QLocale::UnitedStates, "de_US", QStringLiteral("5. März 2026, 2:07") + nnbsp + QStringLiteral("PM")},
        {"de", QLocale::Germany, "de_DE", QStringLiteral("5. März 2026, 14:07")},
        {"en", QLocale::UnitedKingdom, "en_GB", QStringLiteral("5 Mar 2026, 14:07")},
        {"en", QLocale::UnitedStates, "en_US", QStringLiteral("Mar 5, 2026, 2:07") + nnbsp + QStringLiteral("PM")},
        {"fr", QLocale::Canada, "fr_CA", QStringLiteral("5 mars 2026, 14 h 07")},
        {"fi", QLocale::UnitedStates, "fi_US",
         QStringLiteral("5. maalisk. 2026 klo 2.07") + nnbsp + QStringLiteral("ip.")},
        {"de", QLocale::AnyTerritory, "de", QStringLiteral("5. März 2026, 14:07")}, // a desktop without a region
        {"pt", QLocale::AnyTerritory, "pt_PT", QStringLiteral("5/03/2026, 14:07")},
        {"pt", QLocale::Brazil, "pt_BR", QStringLiteral("5 de mar. de 2026, 14:07")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = L10n::regionalLocaleName(QString::fromLatin1(c.language), c.territory);
        EXPECT_EQ(name, QString::fromLatin1(c.name));
        // The name is passed on as a string, not as a QLocale, so that a pair Qt has no data for
        // is kept.
        EXPECT_EQ(dateText(moment, DateStyle::Abbreviated, TimeStyle::Shortened, name), c.text);
    }
}
