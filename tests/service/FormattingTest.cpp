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
    explicit LocalZone(const char *zone)
        : m_old(qgetenv("TZ"))
        , m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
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
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "0:00"},          {7.9, "0:07"},         {59.9, "0:59"},       {545, "9:05"},
        {3599, "59:59"},      {3599.99, "59:59"},    {3600, "1:00:00"},    {7389, "2:03:09"},
        {36000, "10:00:00"},  {45296, "12:34:56"},   {-5, "0:00"},
        {std::nan(""), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(durationText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(DateText, StylesInTheLocaleAndTheSystemZone)
{
    const LocalZone zone("Europe/Berlin");
    const QDateTime moment = utc(2025, 3, 5, 13, 5); // 14:05 in Berlin
    const QString nnbsp(QChar(0x202F));
    const struct {
        const char *locale;
        DateStyle date;
        TimeStyle time;
        QString text;
    } cases[] = {
        {"en_US", DateStyle::Omitted, TimeStyle::Shortened, QStringLiteral("2:05") + nnbsp + QStringLiteral("PM")},
        {"en_US", DateStyle::Abbreviated, TimeStyle::Shortened, QStringLiteral("Mar 5, 2025, 2:05") + nnbsp + QStringLiteral("PM")},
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
    EXPECT_EQ(dateText(moment, DateStyle::Omitted, TimeStyle::Shortened, QLocale(QStringLiteral("de_DE"))), QStringLiteral("08:05"));
}

TEST(DateText, FollowsTheInterfaceLanguage)
{
    const LocalZone zone("Europe/Berlin");
    const QDateTime moment = utc(2025, 3, 5, 13, 5);

    L10n::shared()->setPreference(QStringLiteral("de"));
    EXPECT_EQ(dateText(moment, DateStyle::Abbreviated, TimeStyle::Shortened), QStringLiteral("5. März 2025, 14:05"));
    EXPECT_EQ(meetingLanguageOptions().first().name, QStringLiteral("Automatisch erkennen"));

    // English keeps the desktop's region: "Mar 5, 2025" in the US, "5 Mar 2025" in Britain.
    L10n::shared()->setPreference(QStringLiteral("en"));
    EXPECT_TRUE(dateText(moment, DateStyle::Abbreviated, TimeStyle::Omitted).contains(QStringLiteral("Mar")));
    EXPECT_EQ(meetingLanguageOptions().first().name, QStringLiteral("Auto-detect"));
    EXPECT_EQ(meetingLanguageOptions().at(3).name, QStringLiteral("German"));
}
