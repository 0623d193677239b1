// The closed-beta and terms gates of AuthStore: the access check (one request
// for all callers at a time), the access request and the terms acceptance.
#include "accounts/AuthStore.h"

#include "platform/Clock.h"
#include "accounts/ServiceCalls.h"
#include "service/APIClient.h"
#include "service/APIError.h"

namespace {

bool endsSession(const APIError &error)
{
    return error.status() == 401 && isServerCode(error.code());
}

}

QCoro::Task<> AuthStore::checkAccess()
{
    co_await runAccessCheck();
}

QCoro::Task<> AuthStore::runAccessCheck()
{
    const bool starts = !m_accessCheck.isRunning();
    auto flight = m_accessCheck.run([this] { return performAccessCheck(); });
    if (starts)
        Q_EMIT accessCheckChanged();
    co_await std::move(flight);
}

QCoro::Task<> AuthStore::performAccessCheck()
{
    QPointer<AuthStore> self(this);
    const std::optional<QString> notedId = signedInId();
    const quint64 generation = m_sessionGeneration;
    std::exception_ptr failure;
    std::optional<User> user;
    bool refused = false;
    try {
        user = co_await m_api->request<User>(ServiceCalls::get(QStringLiteral("/v1/auth/me")));
    } catch (const APIError &error) {
        refused = endsSession(error);
        if (!refused)
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && user)
        takeOver(notedId, *user);
    // A refusal for a session that has since been replaced ends nothing.
    if (self && refused && generation == m_sessionGeneration)
        endRefusedSession();
    if (self) {
        m_accessCheckedAt = m_clock->monotonicNow();
        Q_EMIT accessCheckedAtChanged();
        // The flight itself ends right after this body; tell observers then.
        QMetaObject::invokeMethod(this, &AuthStore::accessCheckChanged, Qt::QueuedConnection);
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AuthStore::onAccessRequired()
{
    if (m_phase.kind() != PhaseKind::SignedIn)
        co_return;
    if (m_accessCheckedAt && m_clock->monotonicNow() - *m_accessCheckedAt <= accessCheckQuietTime)
        co_return;
    try {
        co_await runAccessCheck();
    } catch (...) {
        // The refusal that led here is the caller's to report.
    }
}

QCoro::Task<> AuthStore::requestAccess()
{
    QPointer<AuthStore> self(this);
    const std::optional<QString> notedId = signedInId();
    std::optional<User> user;
    try {
        user = co_await m_api->request<User>(ServiceCalls::call("POST", QStringLiteral("/v1/account/access-request")));
    } catch (const APIError &error) {
        if (error.code() != QLatin1String("beta_access_denied"))
            throw;
    }
    if (user) {
        if (self)
            takeOver(notedId, *user);
        co_return;
    }
    // Denied is an answer, not a failure: show the user as the service now sees them.
    if (self)
        co_await checkAccess();
}

QCoro::Task<> AuthStore::acceptTerms()
{
    QPointer<AuthStore> self(this);
    if (m_accessCheck.isRunning()) {
        try {
            co_await runAccessCheck();
        } catch (...) {}
        if (!self)
            co_return;
    }
    const std::optional<QString> notedId = signedInId();
    const User user =
        co_await m_api->request<User>(ServiceCalls::call("POST", QStringLiteral("/v1/account/terms-acceptance")));
    if (self)
        takeOver(notedId, user);
}
