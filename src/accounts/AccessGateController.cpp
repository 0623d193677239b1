/*
 * Passes a view's account actions on to the AuthStore and reports its user's access and address.
 * Requests run between beginAction() and finishAction(), while signing out keeps its own flag;
 * requests check that flag and signOut() checks isBusy(), so neither starts during the other.
 */
#include "accounts/AccessGateController.h"

#include "platform/IgnoringFailure.h"
#include "service/ServiceJson.h"

AccessGateController::AccessGateController(QObject *parent) : AccountViewController(parent) {}

void AccessGateController::setStore(AuthStore *store)
{
    if (m_store == store)
        return;
    // Without this, phase changes of the old store would still raise userChanged here.
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (store)
        connect(store, &AuthStore::phaseChanged, this, &AccessGateController::userChanged);
    Q_EMIT storeChanged();
    Q_EMIT userChanged();
}

QString AccessGateController::access() const
{
    if (!m_store || !m_store->phase().user())
        return {};
    return enumName(m_store->phase().user()->access);
}

QString AccessGateController::email() const
{
    if (!m_store || !m_store->phase().user())
        return {};
    return m_store->phase().user()->email;
}

void AccessGateController::setSigningOut(bool signingOut)
{
    if (m_signingOut == signingOut)
        return;
    m_signingOut = signingOut;
    Q_EMIT signingOutChanged();
}

QCoro::Task<> AccessGateController::finishSignOut(QPointer<AccessGateController> self, QCoro::Task<> action)
{
    // The controller may be destroyed during this wait, so the function is static and holds only a
    // QPointer to it.
    co_await action;
    if (self)
        self->setSigningOut(false);
}

void AccessGateController::requestAccess()
{
    // beginAction() is tested last: after an early return no finishAction() would follow it.
    if (!m_store || m_signingOut || !beginAction())
        return;
    finishAction(m_store->requestAccess());
}

void AccessGateController::checkAccess()
{
    if (!m_store || m_signingOut || !beginAction())
        return;
    finishAction(m_store->checkAccess());
}

void AccessGateController::acceptTerms()
{
    if (!m_store || m_signingOut || !beginAction())
        return;
    finishAction(m_store->acceptTerms());
}

void AccessGateController::signOut()
{
    if (!m_store || isBusy() || m_signingOut)
        return;
    // Set before the task starts, since one that completes at once would clear the flag first and
    // leave it true.
    setSigningOut(true);
    finishSignOut(QPointer<AccessGateController>(this), m_store->signOut());
}

void AccessGateController::checkQuietly()
{
    if (m_store)
        ignoringFailure(m_store->checkAccess());
}
