#pragma once

#include <QUrl>

// Opens an address in the user's web browser. The sign-in and calendar flows
// take one of these so tests can follow the address with a scripted browser.
class BrowserLauncher
{
public:
    virtual ~BrowserLauncher() = default;
    // False when no browser could be started.
    virtual bool open(const QUrl &url) = 0;

    // The desktop's default browser (xdg-open through QDesktopServices).
    static BrowserLauncher *system();
};

// True for addresses a flow may hand to the browser: https, or plain http to a
// loopback host when the service itself is reached over loopback (development
// and the stand-in service).
bool isOpenableAddress(const QUrl &url, bool allowLoopbackHttp);

// "localhost" or an address of this machine's loopback interface.
bool isLoopbackHost(const QString &host);
