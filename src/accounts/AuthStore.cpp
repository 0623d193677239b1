#include "accounts/AuthStore.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include "accounts/AccountsLog.h"
#include "accounts/ServiceCalls.h"
#include "platform/Clock.h"
#include "platform/SecureRandom.h"
#include "platform/UserDefaults.h"
#include "service/APIClient.h"
#include "service/APIError.h"
#include "service/L10n.h"

namespace {}

AuthStore::AuthStore(QObject *parent) : AuthStore(APIClient::shared(), Clock::system(), SecureRandom::system(), parent)
{}

AuthStore::AuthStore(APIClient *api, Clock *clock, SecureRandom *random, QObject *parent)
    : QObject(parent), m_api(api), m_clock(clock), m_random(random)
{
    // The client ended the session itself (a refused refresh, an account
    // pending deletion): follow it here.
    connect(m_api, &APIClient::brevantoSignedOut, this,
            [this](const QString &notice) { onSignedOut(notice.isEmpty() ? std::nullopt : std::optional(notice)); });
    // The service refused a call for missing beta access or terms: look again
    // at who the user is now.
    connect(m_api, &APIClient::brevantoAccessRequired, this, [this] { onAccessRequired(); });
    connect(m_api, &APIClient::keyringUnavailableChanged, this, &AuthStore::keyringStateChanged);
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
    Q_EMIT noticeChanged();
}

void AuthStore::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

std::optional<QString> AuthStore::signedInId() const
{
    if (m_phase.kind() == PhaseKind::SignedIn && m_phase.user())
        return m_phase.user()->id;
    return std::nullopt;
}

std::optional<User> AuthStore::loadCachedUser()
{
    const QByteArray data = UserDefaults::cachedUser().value();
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
        UserDefaults::cachedUser().remove();
        return;
    }
    UserDefaults::cachedUser().set(QJsonDocument(user->toJson()).toJson(QJsonDocument::Compact));
}

std::optional<AuthStore::SessionRecord> AuthStore::loadSessionRecord()
{
    const QJsonObject json = QJsonDocument::fromJson(UserDefaults::sessionRecord().value()).object();
    if (!json.value(u"userId").isString() || !json.value(u"signedOut").isBool())
        return std::nullopt;
    return SessionRecord{json.value(u"userId").toString(), json.value(u"signedOut").toBool()};
}

void AuthStore::saveSessionRecord(const SessionRecord &record)
{
    const QJsonObject json{{QStringLiteral("userId"), record.userId}, {QStringLiteral("signedOut"), record.signedOut}};
    UserDefaults::sessionRecord().set(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

QString AuthStore::keyringNotice() const
{
    if (!m_api->keyringUnavailable())
        return {};
    return localized(u"Your keyring is locked, so Brevanto can't read your sign-in. Unlock it to continue.");
}

void AuthStore::keyringStateChanged()
{
    Q_EMIT keyringNoticeChanged();
    if (!m_api->keyringUnavailable() && m_restoreWaitsForKeyring) {
        m_restoreWaitsForKeyring = false;
        restore();
    }
}

void AuthStore::clearLocalSession()
{
    // Whatever happens to the token in the keyring, this user has signed out.
    const std::optional<SessionRecord> record = loadSessionRecord();
    saveSessionRecord({record ? record->userId : signedInId().value_or(QString()), true});
    ++m_sessionGeneration;
    L10n::shared()->resetServerSync();
    UserDefaults::cachedUser().remove();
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
    saveSessionRecord({answer.user.id, false});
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
    const std::optional<User> cachedUser = loadCachedUser();
    if (!m_api->hasRefreshToken() && m_api->keyringUnavailable()) {
        // Unreadable is not absent: nothing is signed out or deleted, and the
        // restore runs again once the keyring opens.
        qCInfo(lcAuth) << "the keyring cannot be read; the session is restored once it can";
        m_restoreWaitsForKeyring = true;
        setPhase(cachedUser ? Phase::signedIn(*cachedUser) : Phase::signedOut());
        co_return;
    }
    if (!m_api->hasRefreshToken()) {
        setPhase(Phase::signedOut());
        co_return;
    }
    const std::optional<SessionRecord> record = loadSessionRecord();
    if (record && record->signedOut) {
        // Left behind by a sign-out that could not delete it: never restored.
        qCInfo(lcAuth) << "removing a session token left behind by a sign-out";
        m_api->logout();
        setPhase(Phase::signedOut());
        co_return;
    }
    // The user the stored token must belong to; none known for an old install.
    const std::optional<QString> expectedId = record && !record->userId.isEmpty()
                                                  ? std::optional(record->userId)
                                                  : (cachedUser ? std::optional(cachedUser->id) : std::nullopt);
    if (cachedUser)
        setPhase(Phase::signedIn(*cachedUser));

    const quint64 generation = m_sessionGeneration;
    // Outcomes are handled after the try: nothing but bookkeeping runs inside
    // a handler of a coroutine.
    std::optional<User> confirmed;
    bool refused = false;
    try {
        confirmed = co_await m_api->request<User>(ServiceCalls::get(QStringLiteral("/v1/auth/me")));
    } catch (const APIError &error) {
        refused = endsSession(error);
    } catch (const std::exception &) {}
    if (!self || generation != m_sessionGeneration)
        co_return; // a sign-in or sign-out came first
    if (confirmed && expectedId && confirmed->id != *expectedId) {
        // The keyring still holds another account's token (a switch whose
        // save did not go through): never switch accounts silently.
        qCWarning(lcAuth) << "the stored session belongs to another user; it is removed";
        endRefusedSession();
    } else if (confirmed) {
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
    // Noted before anything can fail or the app can quit: the token may
    // outlive this run in a keyring that does not let us delete it.
    if (const auto id = signedInId())
        saveSessionRecord({*id, true});
    L10n::shared()->resetServerSync();
    QPointer<AuthStore> self(this);
    co_await m_api->logout();
    if (self)
        clearLocalSession();
}
