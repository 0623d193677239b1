/*
 * Makes the browser session on first use unless one was handed in, and passes on its activity as
 * this controller's own signal.
 */
#include "accounts/BrowserStepController.h"

WebAuthSession *BrowserStepController::session()
{
    if (!m_session) {
        if (!m_ownSession)
            m_ownSession = new WebAuthSession(this);
        setSession(m_ownSession);
    }
    return m_session;
}

void BrowserStepController::setSession(WebAuthSession *session)
{
    if (m_session == session)
        return;
    // Without this, a replaced session would go on reporting its activity as this controller's.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    if (session)
        connect(session, &WebAuthSession::activeChanged, this, &BrowserStepController::browserOpenChanged);
    Q_EMIT sessionChanged();
    Q_EMIT browserOpenChanged();
}

void BrowserStepController::cancelBrowser()
{
    if (m_session)
        m_session->cancel();
}
