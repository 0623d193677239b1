/*
 * Formats an English ICU message with one count in the interface language. countText takes the
 * translation and the language code from L10n and passes both to format; when that yields nothing,
 * it logs a warning and tries the English message, then settles for the raw English text.
 * pluralCategory works apart from this path and asks ICU for the category alone.
 */
#include "service/CountText.h"

#include <QLoggingCategory>
#include <memory>
#include <unicode/fmtable.h>
#include <unicode/msgfmt.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include "service/L10n.h"
#include "service/ServiceLog.h"

namespace {

std::optional<QString> format(const QString &message, const QString &localeName, qint64 count)
{
    // ICU reports failure through this status instead of throwing, so it is checked after parsing
    // and again after formatting.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern(reinterpret_cast<const UChar *>(message.utf16()), int32_t(message.size()));
    icu::MessageFormat formatter(pattern, icu::Locale(localeName.toLatin1().constData()), status);
    if (U_FAILURE(status))
        return std::nullopt;
    const icu::Formattable arguments[] = {icu::Formattable(int64_t(count))};
    icu::UnicodeString result;
    icu::FieldPosition position;
    formatter.format(arguments, 1, result, position, status);
    if (U_FAILURE(status))
        return std::nullopt;
    // The buffer need not end in a null, so the length goes along; QString copies the characters
    // before result goes away.
    return QString(reinterpret_cast<const QChar *>(result.getBuffer()), result.length());
}

} // namespace

QString pluralCategory(const QString &languageCode, qint64 count)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(languageCode.toLatin1().constData()), status));
    if (U_FAILURE(status))
        return QStringLiteral("other");
    // A whole number stays whole as a double, so 1 selects "one" in English, not the "other" of
    // 1.5.
    const icu::UnicodeString category = rules->select(double(count));
    return QString(reinterpret_cast<const QChar *>(category.getBuffer()), category.length());
}

QString countText(QStringView english, qint64 count)
{
    const QString code = L10n::shared()->code();
    if (auto text = format(localized(english), code, count))
        return *text;
    qCWarning(lcL10n) << "a counted text does not parse in" << code;
    // English branches need English rules: by French ones 0 counts as "one" and would read "0
    // chunk waiting".
    return format(english.toString(), QStringLiteral("en"), count).value_or(english.toString());
}
