#include "service/MeetingLanguage.h"

#include <array>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace {

// "no" (not "nb") is the service's code for Norwegian recordings.
constexpr std::array<const char *, 32> codes = {
    "auto", "nl", "en", "de", "fr", "es", "it", "pt", "pl", "sv", "da", "no", "fi", "cs", "sk", "hu",
    "ro",   "bg", "el", "tr", "uk", "ru", "ar", "he", "hi", "id", "ms", "vi", "th", "zh", "ja", "ko",
};

}

QString languageDisplayName(const QString &code, const QLocale &locale)
{
    if (code.isEmpty())
        return code;
    const QByteArray latin = code.toLatin1();
    const icu::Locale language = icu::Locale::createFromName(latin.constData());
    const icu::Locale display(locale.name().toLatin1().constData());
    icu::UnicodeString icuName;
    language.getDisplayLanguage(display, icuName);
    QString name(reinterpret_cast<const QChar *>(icuName.getBuffer()), icuName.length());

    // ICU answers with the code itself when it knows no name.
    if (name.isEmpty() || name == code)
        return code;
    // Many languages write language names in lower case; as an entry of a list
    // the name starts with a capital, by the rules of the display language.
    const int firstLength = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return locale.toUpper(name.left(firstLength)) + name.mid(firstLength);
}

QList<MeetingLanguage> meetingLanguageOptions(const QLocale &locale, const QString &autoName)
{
    QList<MeetingLanguage> options;
    options.reserve(qsizetype(codes.size()));
    for (const char *code : codes) {
        const QString c = QString::fromLatin1(code);
        options.append({c, c == u"auto" ? autoName : languageDisplayName(c, locale)});
    }
    return options;
}
