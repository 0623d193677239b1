/*
 * Both ways of opening an address end in `openInBrowser`, which checks it before it reaches a
 * launcher.
 */
#include "accounts/WebLinks.h"

#include "platform/BrowserLauncher.h"
#include "service/AppConfig.h"

namespace {
// Not owned: whoever sets a browser keeps it alive until it is replaced or reset.
BrowserLauncher *g_browser = nullptr;
}

QUrl WebLinks::page(const QString &name, const QString &) const
{
    return AppConfig::webURL(name);
}

bool WebLinks::open(const QUrl &url) const
{
    return openInBrowser(url);
}

bool WebLinks::openInBrowser(const QUrl &url)
{
    if (!isOpenableAddress(url, false))
        return false;
    BrowserLauncher *browser = g_browser ? g_browser : BrowserLauncher::system();
    return browser->open(url);
}

void WebLinks::setBrowser(BrowserLauncher *browser)
{
    g_browser = browser;
}
