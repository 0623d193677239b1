#include "accounts/AuthStore.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include "platform/Clock.h"
#include "platform/SecureRandom.h"
#include "platform/UserDefaults.h"
#include "accounts/ServiceCalls.h"
#include "service/APIClient.h"
#include "service/APIError.h"
#include "service/L10n.h"

Q_LOGGING_CATEGORY(lcAuth, "digital.ozr.brevanto.mac.auth")

namespace {

const QString cachedUserKey = QStringLiteral("cachedUser");

}

AuthStore::AuthStore(QObject *parent)
    : AuthStore(APIClient::shared(), Clock::system(), SecureRandom::system(), parent)
{
}

AuthStore::AuthStore(APIClient *api, Clock *clock, SecureRandom *random, QObject *parent)
    : QObject(parent), m_api(api), m_clock(clock), m_random(random)
{
    // The client ended the session itself (a refused refresh, an account
    // pending deletion): follow it here.
    connect(m_api, &APIClient::brevantoSignedOut, this, [this](const QString &notice) {
        onSignedOut(notice.isEmpty() ? std::nullopt : std::optional(notice));
    });
    // The service refused a call for missing beta access or terms: look again
    // at who the user is now.
    connect(m_api, &APIClient::brevantoAccessRequired, this, [this] { onAccessRequired(); });
}

AuthStore::~AuthStore() = default;

std::optional<User> AuthStore::approvedUser() const
{
    const auto &user = m_phase.user();
    if (m_phase.kind() == PhaseKind::SignedIn && user && user->access == User::Access::Approved)
        return user;
    return std::nullopt;
}

std::optional<User> AuthStore::activeUser() const
{
    auto user = approvedUser();
    if (user && user->termsAccepted)
        return user;
    return std::nullopt;
}

void AuthStore::setNotice(const std::optional<QString> &notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    emit noticeChanged();
}

void AuthStore::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

std::optional<QString> AuthStore::signedInId() const
{
    if (m_phase.kind() == PhaseKind::SignedIn && m_phase.user())
        return m_phase.user()->id;
    return std::nullopt;
}

std::optional<User> AuthStore::loadCachedUser()
{
    const QByteArray data = UserDefaults::value(cachedUserKey).toByteArray();
    if (data.isEmpty())
        return std::nullopt;
    try {
        return decodeJson<User>(data, DateForm::Stored);
    } catch (const std::exception &) {
        return std::nullopt; // left in place, counts as none
    }
}

void AuthStore::saveCachedUser(const std::optional<User> &user)
{
    if (!user) {
        UserDefaults::remove(cachedUserKey);
        return;
    }
    UserDefaults::setValue(cachedUserKey, QJsonDocument(user->toJson()).toJson(QJsonDocument::Compact));
}

void AuthStore::clearLocalSession()
{
    ++m_sessionGeneration;
    L10n::shared()->resetServerSync();
    UserDefaults::remove(cachedUserKey);
    setPhase(Phase::signedOut());
}

void AuthStore::endRefusedSession()
{
    // The service no longer accepts this session: drop the tokens too, so the
    // refresh token is neither kept nor used again.
    m_api->logout();
    clearLocalSession();
}

void AuthStore::finishSignIn(const AuthResponse &answer)
{
    ++m_sessionGeneration;
    setNotice(std::nullopt);
    saveCachedUser(answer.user);
    setPhase(Phase::signedIn(answer.user));
}

void AuthStore::applyAndFinish(const AuthResponse &answer)
{
    L10n::shared()->resetServerSync();
    m_api->applyAuth(answer);
    finishSignIn(answer);
}

void AuthStore::takeOver(const std::optional<QString> &notedId, const User &user)
{
    if (!notedId || signedInId() != notedId)
        return; // signed out, or another user signed in, meanwhile
    setNotice(std::nullopt);
    saveCachedUser(user);
    setPhase(Phase::signedIn(user));
}

void AuthStore::onSignedOut(const std::optional<QString> &notice)
{
    if (notice)
        setNotice(notice);
    clearLocalSession();
}

static bool endsSession(const APIError &error)
{
    return error.status() == 401 && isServerCode(error.code());
}

QCoro::Task<> AuthStore::restore()
{
    QPointer<AuthStore> self(this);
    co_await m_api->loadStoredSession();
    if (!self)
        co_return;
    if (!m_api->hasRefreshToken()) {
        setPhase(Phase::signedOut());
        co_return;
    }
    if (auto cached = loadCachedUser())
        setPhase(Phase::signedIn(*cached));

    const quint64 generation = m_sessionGeneration;
    // Outcomes are handled after the try: nothing but bookkeeping runs inside
    // a handler of a coroutine.
    std::optional<User> confirmed;
    bool refused = false;
    try {
        confirmed = co_await m_api->request<User>(ServiceCalls::get(QStringLiteral("/v1/auth/me")));
    } catch (const APIError &error) {
        refused = endsSession(error);
    } catch (const std::exception &) {
    }
    if (!self || generation != m_sessionGeneration)
        co_return; // a sign-in or sign-out came first
    if (confirmed) {
        setNotice(std::nullopt);
        saveCachedUser(confirmed);
        setPhase(Phase::signedIn(*confirmed));
    } else if (refused) {
        endRefusedSession();
    } else if (!loadCachedUser()) {
        setPhase(Phase::signedOut());
    }
}

QCoro::Task<> AuthStore::signOut()
{
    L10n::shared()->resetServerSync();
    QPointer<AuthStore> self(this);
    co_await m_api->logout();
    if (self)
        clearLocalSession();
}
