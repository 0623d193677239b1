/*
 * Thin adapters that give QML and C++ callers the services' counted texts, error texts, web
 * addresses and version, plus a lookup of view files in the app's resources.
 */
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

QString SettingsTexts::counted(QStringView message, qint64 n)
{
    return countText(message, n);
}

QString SettingsTexts::form(const QString &, qint64 n, const QString &message) const
{
    return counted(message, n);
}

QString SettingsTexts::errorDescription(std::exception_ptr error)
{
    // A null pointer means no error and is treated like a cancellation, so callers may pass
    // either.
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
    // QFile wants the ":/" form of a resource path, while viewUrl() needs "qrc:/" for the same
    // file; the two must stay alike.
    return QFile::exists(QStringLiteral(":/qt/qml/Brevanto/") + name + QStringLiteral(".qml"));
}

QUrl SettingsTexts::viewUrl(const QString &name) const
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Brevanto/") + name + QStringLiteral(".qml"));
}
