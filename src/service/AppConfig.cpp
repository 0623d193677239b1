/*
 * Resolves the application's settings from the environment or the build, and derives addresses and
 * the version text from them. The API address gets the strictest handling: parseAPIBaseURL checks
 * it without side effects, and apiBaseURL ends the process when that check fails. The other
 * settings are passed on without validation and are looked up again at each call.
 */
#include "service/AppConfig.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <cstdlib>

#include "BuildConfig.h"
#include "service/L10n.h"
#include "service/ServiceLog.h"

namespace AppConfig {

namespace {

// The environment wins over the build when it holds a value.
QString setting(const char *environmentName, const char *buildValue)
{
    // A variable set to an empty string counts as unset, so the environment can replace a build
    // value but cannot blank it.
    const QString fromEnvironment = qEnvironmentVariable(environmentName);
    return fromEnvironment.isEmpty() ? QString::fromUtf8(buildValue) : fromEnvironment;
}

// _Exit skips static destructors and atexit handlers, which matters because this runs while the
// static in apiBaseURL is still being initialized.
[[noreturn]] void stop(const QString &message)
{
    qCCritical(lcConfig).noquote() << message;
    // Without a sound address nothing can be sent; stop before anything is.
    std::_Exit(EXIT_FAILURE);
}

}

std::variant<QUrl, ConfigError> parseAPIBaseURL(const QString &raw)
{
    const QUrl url(raw.trimmed(), QUrl::StrictMode);
    // An address without a scheme, such as "localhost", ends here and is reported as missing.
    if (raw.trimmed().isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return ConfigError{QStringLiteral("API_BASE_URL is missing from the build configuration")};
    const QString scheme = url.scheme().toLower();
    // The message reaches the log: never with a password someone put in the address.
    const QString shown = url.toDisplayString(QUrl::RemoveUserInfo);
    if (url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return ConfigError{QStringLiteral("API_BASE_URL is not an http(s) address: %1").arg(shown)};
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        return ConfigError{
            QStringLiteral("API_BASE_URL must use https (plain http only for loopback addresses): %1").arg(shown)};
    return url;
}

QUrl apiBaseURL()
{
    // Initialized once, even with several threads calling; later changes to the variable have no
    // effect.
    static const QUrl url = [] {
        const auto parsed = parseAPIBaseURL(setting("BREVANTO_API_BASE_URL", BuildConfig::apiBaseUrl));
        if (const auto *error = std::get_if<ConfigError>(&parsed))
            stop(error->message);
        // Cannot throw: stop does not return, so parsed holds a QUrl here.
        return std::get<QUrl>(parsed);
    }();
    return url;
}

QUrl webURL(const QString &webRoot, const QString &languageCode, QStringView page)
{
    QString root = webRoot;
    if (!root.endsWith(u'/'))
        root.append(u'/');
    // A language outside the known list falls back to English, so root "R", code "xx" and page
    // "help" give "R/en/help/".
    const QString language = L10n::languageCodes().contains(languageCode) ? languageCode : QStringLiteral("en");
    return QUrl(root + language + u'/' + page.toString() + u'/');
}

QUrl webURL(QStringView page)
{
    return webURL(setting("BREVANTO_WEB_BASE_URL", BuildConfig::webBaseUrl), L10n::shared()->code(), page);
}

QString versionText()
{
    return versionText(setting("BREVANTO_VERSION", BuildConfig::version),
                       setting("BREVANTO_BUILD", BuildConfig::build));
}

QString reporterEndpoint()
{
    return setting("BREVANTO_REPORTER_ENDPOINT", BuildConfig::reporterEndpoint);
}

}
