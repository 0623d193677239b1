#include "ui/SettingsTexts.h"

#include <QFile>

#include "service/APIError.h"
#include "service/AppConfig.h"
#include "service/CountText.h"
#include "service/L10n.h"
#include "service/ServiceJson.h"
#include "service/TransportError.h"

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
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.message();
    } catch (const DecodeError &e) {
        return e.localizedDescription();
    } catch (const TransportError &e) {
        switch (e.kind()) {
        case TransportError::Kind::timedOut:
            return localized(u"The request timed out.");
        case TransportError::Kind::cannotConnect:
        case TransportError::Kind::hostNotFound:
            return localized(u"Couldn't connect to the server.");
        case TransportError::Kind::connectionLost:
            return localized(u"The network connection was lost.");
        case TransportError::Kind::proxyRefused:
        case TransportError::Kind::proxyAuthenticationRequired:
            return TransportError::proxyText(e.kind());
        default:
            return localized(u"The server couldn't be reached.");
        }
    } catch (...) {
    }
    return localized(u"Something went wrong.");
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
