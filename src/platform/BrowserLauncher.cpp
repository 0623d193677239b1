#include "platform/BrowserLauncher.h"

#include <QDesktopServices>
#include <QHostAddress>

namespace {

class DesktopBrowser final : public BrowserLauncher
{
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses literals without resolving names, so a host name other than localhost
    // yields a null address and is rejected.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

BrowserLauncher *BrowserLauncher::system()
{
    static DesktopBrowser browser;
    return &browser;
}

bool isOpenableAddress(const QUrl &url, bool allowLoopbackHttp)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return allowLoopbackHttp && scheme == QLatin1String("http") && isLoopbackHost(url.host());
}
