#include "service/Formatting.h"

#include "service/L10n.h"
#include "service/MeetingLanguage.h"

#include <cmath>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/unistr.h>

namespace {

icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// CLDR skeletons: the locale's own pattern for "day, short month, year" and for
// "hour and minute in the locale's preferred clock"; joined, ICU also picks the
// locale's way of gluing a date to a time.
QString skeleton(DateStyle dateStyle, TimeStyle timeStyle)
{
    QString result;
    if (dateStyle == DateStyle::Abbreviated)
        result += QStringLiteral("yMMMd");
    if (timeStyle == TimeStyle::Shortened)
        result += QStringLiteral("jmm");
    return result;
}

}

QString dateText(const QDateTime &date, DateStyle dateStyle, TimeStyle timeStyle, const QString &localeName,
                 const std::optional<QTimeZone> &zone)
{
    const QString pattern = skeleton(dateStyle, timeStyle);
    if (pattern.isEmpty() || !date.isValid())
        return {};
    const QDateTime local = zone ? date.toTimeZone(*zone) : date.toLocalTime();

    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(localeName.toLatin1().constData());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(toIcu(pattern), icuLocale, status));
    if (U_FAILURE(status) || !format)
        return QLocale(localeName).toString(local, QLocale::ShortFormat);

    // Qt knows the system's zone (TZ, /etc/localtime) and follows its changes;
    // ICU caches its default zone. Handing ICU the moment's own offset keeps
    // both in step.
    format->adoptTimeZone(new icu::SimpleTimeZone(local.offsetFromUtc() * 1000, icu::UnicodeString(u"local")));

    icu::UnicodeString text;
    format->format(UDate(date.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

QString dateText(const QDateTime &date, DateStyle dateStyle, TimeStyle timeStyle, const QLocale &locale)
{
    return dateText(date, dateStyle, timeStyle, locale.name());
}

QString dateText(const QDateTime &date, DateStyle dateStyle, TimeStyle timeStyle)
{
    return dateText(date, dateStyle, timeStyle, L10n::shared()->regionalLocaleName());
}

QList<MeetingLanguage> meetingLanguageOptions()
{
    return meetingLanguageOptions(L10n::shared()->locale(), localized(u"Auto-detect"));
}

Formatting::Formatting(QObject *parent) : QObject(parent)
{
    connect(L10n::shared(), &L10n::codeChanged, this, &Formatting::interfaceLanguageChanged);
}

QVariantList Formatting::meetingLanguageOptions() const
{
    QVariantList list;
    for (const MeetingLanguage &option : ::meetingLanguageOptions())
        list.append(QVariantMap{{QStringLiteral("code"), option.code}, {QStringLiteral("name"), option.name}});
    return list;
}

QString Formatting::dateText(const QDateTime &date, DateStyle dateStyle, TimeStyle timeStyle) const
{
    return ::dateText(date, dateStyle, timeStyle);
}

QString Formatting::durationText(double seconds) const
{
    return ::durationText(seconds);
}

QString durationText(double seconds)
{
    // Above a few thousand years the value is nonsense anyway; the clamp keeps
    // the conversion defined.
    const qint64 total = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds, 1e12)) : 0;
    const qint64 hours = total / 3600;
    const int minutes = int(total % 3600 / 60);
    const int secs = int(total % 60);
    if (hours == 0)
        return QString::asprintf("%d:%02d", minutes, secs);
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(hours), minutes, secs);
}
