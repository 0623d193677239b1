#pragma once

#include <QString>
#include <QUrl>
#include <variant>

#include "platform/BrowserLauncher.h"
#include "platform/ReleaseFeed.h"

// What the build fixes (CMake cache values in BuildConfig.h): the API's base
// address, the web site, the reporter endpoint and the version. Each can be
// overridden by an environment variable for development and tests:
// BREVANTO_API_BASE_URL, BREVANTO_WEB_BASE_URL, BREVANTO_REPORTER_ENDPOINT,
// BREVANTO_VERSION, BREVANTO_BUILD.
namespace AppConfig {

// The API base address, read once per process. A missing, unparsable or
// non-https address (plain http is allowed for loopback hosts only) stops the
// process with a fatal log line: nothing can work, and tokens must never
// travel in the clear.
QUrl apiBaseURL();

// The address of a page of the public web site ("help", "terms", "privacy",
// "dpa") in the interface language: <web root>/<code>/<page>/.
QUrl webURL(QStringView page);

// "1.4.2 (318)", or "1.4.2" when version and build are equal.
QString versionText();

// The reporter's endpoint; empty turns error reporting off.
QString reporterEndpoint();

// The rules behind the functions above, free of the process's environment.
struct ConfigError
{
    QString message;
};
std::variant<QUrl, ConfigError> parseAPIBaseURL(const QString &raw);
using ::isLoopbackHost;
QUrl webURL(const QString &webRoot, const QString &languageCode, QStringView page);
using ::versionText;

}
