#include "ui/SettingsTexts.h"

#include <QFile>

#include "service/APIError.h"
#include "service/AppConfig.h"
#include "service/CountText.h"
#include "service/ErrorText.h"
#include "service/L10n.h"

QString SettingsTexts::pluralCategory(const QString &languageCode, qint64 n)
{
    return ::pluralCategory(languageCode, n);
}

QString SettingsTexts::counted(const QString &other, const QString &one, qint64 n)
{
    const QString code = L10n::shared()->code();
    const QString category = pluralCategory(code, n);
    if (code == QLatin1String("en"))
        return category == QLatin1String("one") ? one : other;
    if (category != QLatin1String("other")) {
        const QString key = other + u'#' + category;
        const QString text = localized(key);
        if (text != key)
            return text;
    }
    return localized(other);
}

QString SettingsTexts::form(const QString &, qint64 n, const QString &other, const QString &one) const
{
    return counted(other, one, n);
}

QString SettingsTexts::errorDescription(std::exception_ptr error)
{
    if (!error || isCancellation(error))
        return {};
    return errorText(error);
}

QUrl SettingsTexts::webURL(const QString &page, const QString &) const
{
    return AppConfig::webURL(page);
}

QString SettingsTexts::versionText() const
{
    return AppConfig::versionText();
}

bool SettingsTexts::hasView(const QString &name) const
{
    return QFile::exists(QStringLiteral(":/qt/qml/Brevanto/") + name + QStringLiteral(".qml"));
}

QUrl SettingsTexts::viewUrl(const QString &name) const
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Brevanto/") + name + QStringLiteral(".qml"));
}
