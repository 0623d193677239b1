/*
 * Builds browser addresses for the web app from a base URL. configuredBase() only reads the
 * setting; startPage() and meetingPage() apply the same check of scheme and host before they
 * return a page, and meetingLink() falls back to the app's own scheme when meetingPage() gives
 * none.
 */
#include "intents/WebAppLink.h"

#include "BuildConfig.h"
#include "service/AppConfig.h"
#include "service/Endpoint.h"

namespace WebAppLink {

QUrl configuredBase()
{
    const QString fromEnvironment = qEnvironmentVariable("BREVANTO_WEB_BASE_URL");
    const QString raw = fromEnvironment.isEmpty() ? QString::fromUtf8(BuildConfig::webBaseUrl) : fromEnvironment;
    return QUrl(raw.trimmed(), QUrl::StrictMode);
}

namespace {

// https, or plain http to a loopback host (development and tests).
bool isServableBase(const QUrl &base)
{
    if (!base.isValid() || base.host().isEmpty())
        return false;
    const QString scheme = base.scheme();
    return scheme == QLatin1String("https")
           || (scheme == QLatin1String("http") && AppConfig::isLoopbackHost(base.host()));
}

}

std::optional<QUrl> startPage(const QUrl &base)
{
    if (!isServableBase(base))
        return std::nullopt;
    return base;
}

std::optional<QUrl> meetingPage(const QUrl &base, const QString &meetingId)
{
    if (!isServableBase(base))
        return std::nullopt;
    // Percent-encoding leaves dots as they are, so ".." after "meetings/" would be read as a step
    // back up the path.
    if (meetingId.isEmpty() || meetingId == QLatin1String(".") || meetingId == QLatin1String(".."))
        return std::nullopt;

    // Kept in encoded form so that escapes already in the base path survive. "/app" and "/app/"
    // both lead to "/app/meetings/" before the id.
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path.append(u'/');
    path += QStringLiteral("meetings/") + Endpoint::pathSegment(meetingId);
    QUrl page = base;
    // A null string removes the query together with its "?"; an empty one would leave the bare
    // mark.
    page.setQuery(QString());
    page.setFragment(QString());
    page.setPath(path, QUrl::StrictMode);
    if (!page.isValid())
        return std::nullopt;
    return page;
}

QUrl meetingLink(const QUrl &base, const QString &meetingId)
{
    if (auto page = meetingPage(base, meetingId))
        return *page;
    return QUrl(QStringLiteral("brevanto://meetings/") + QString::fromLatin1(QUrl::toPercentEncoding(meetingId)));
}

}
