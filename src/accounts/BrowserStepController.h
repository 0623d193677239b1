#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "accounts/AccountViewController.h"
#include "platform/WebAuthSession.h"

// A view's controller whose action can wait for the user in the browser
// (single sign-on, connecting a calendar): the browser round trip it runs
// through, whether the browser is open, and ending that wait.
class BrowserStepController : public AccountViewController
{
    Q_OBJECT
    QML_ANONYMOUS
    // The browser round trip; the controller makes its own when none is handed in.
    Q_PROPERTY(WebAuthSession *session READ session WRITE setSession NOTIFY sessionChanged)
    // An action waits for the user in the browser.
    Q_PROPERTY(bool browserOpen READ isBrowserOpen NOTIFY browserOpenChanged)

public:
    using AccountViewController::AccountViewController;

    WebAuthSession *session();
    void setSession(WebAuthSession *session);
    bool isBrowserOpen() const { return m_session && m_session->isActive(); }

    // Ends the wait for the browser (as cancelled: no error, no alert).
    Q_INVOKABLE void cancelBrowser();

Q_SIGNALS:
    void sessionChanged();
    void browserOpenChanged();

private:
    QPointer<WebAuthSession> m_session;
    WebAuthSession *m_ownSession = nullptr;
};
