// The sign-in operations of AuthStore: providers, password, single sign-on and
// the two e-mail code requests. Every successful sign-in ends in finishSignIn.
#include "accounts/AuthStore.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrlQuery>

#include "accounts/AccountTexts.h"
#include "accounts/AccountsLog.h"
#include "accounts/BrowserFlowError.h"
#include "accounts/Pkce.h"
#include "accounts/ServiceCalls.h"
#include "platform/WebAuthSession.h"
#include "service/APIClient.h"
#include "service/APIError.h"
#include "service/AppConfig.h"
#include "service/L10n.h"
#include "service/TransportError.h"

namespace {

Endpoint post(const QString &path, const QJsonObject &body)
{
    return Endpoint::json("POST", path, body, false);
}

// The first value of a query item; none when the item is missing or empty.
std::optional<QString> firstValue(const QUrlQuery &query, const QString &name)
{
    // Only the first match counts: `code=&code=x` gives none, because the empty first value ends
    // the search.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == name)
            return value.isEmpty() ? std::nullopt : std::optional(value);
    }
    return std::nullopt;
}

// Translates a session error into the flow error that single sign-on throws. Cancelled has no
// counterpart: signIn returns before calling this for it, so it merely shares the TimedOut result
// to keep the switch complete.
BrowserFlowError::Kind browserFailure(WebAuthSession::Error::Kind kind)
{
    switch (kind) {
    case WebAuthSession::Error::Kind::NoBrowser:
        return BrowserFlowError::Kind::NoBrowser;
    case WebAuthSession::Error::Kind::NoCallback:
        return BrowserFlowError::Kind::NoCallback;
    case WebAuthSession::Error::Kind::UnsafeAddress:
        return BrowserFlowError::Kind::UnsafeAddress;
    case WebAuthSession::Error::Kind::TimedOut:
    case WebAuthSession::Error::Kind::Cancelled:
        break;
    }
    return BrowserFlowError::Kind::TimedOut;
}

}

QCoro::Task<> AuthStore::loadProviders()
{
    // The store may be destroyed while the request waits; this pointer then reads null and no
    // member is touched.
    QPointer<AuthStore> self(this);
    std::optional<AuthProviders> providers;
    try {
        providers =
            co_await m_api->request<AuthProviders>(ServiceCalls::get(QStringLiteral("/v1/auth/providers"), false));
    } catch (const std::exception &) {
        providers.reset();
    }
    if (!self)
        co_return;
    // A failure also replaces a list loaded earlier with none, and the signal goes out even when
    // nothing changed.
    m_providers = providers;
    Q_EMIT providersChanged();
}

QCoro::Task<> AuthStore::signIn(QString login, QString password)
{
    // Built before the co_await: GCC 12 mishandles braced lists inside one.
    const QJsonObject body{{QStringLiteral("login"), login}, {QStringLiteral("password"), password}};
    QPointer<AuthStore> self(this);
    const AuthResponse answer = co_await m_api->request<AuthResponse>(post(QStringLiteral("/v1/auth/login"), body));
    // A store gone meanwhile takes no session: nobody would show or end it.
    if (!self)
        throw CancellationError();
    // Gives the answer to the client, then records the user and raises the session generation, so
    // that a restore or access check still waiting cannot end this new session with a late
    // refusal.
    applyAndFinish(answer);
}

QUrl AuthStore::ssoStartURL(SSOProvider provider, const QString &challenge, const QString &languageCode) const
{
    const QString name = enumName(provider);
    QUrl url = m_api->makeRequest(ServiceCalls::get(Endpoint::pathWith({u"v1", u"auth", name, u"start"}), false)).url();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code_challenge"), challenge);
    query.addQueryItem(QStringLiteral("locale"), languageCode);
    // Replaces any query the request's address had, so the challenge and the locale are its only
    // items.
    url.setQuery(query);
    return url;
}

QCoro::Task<> AuthStore::signIn(SSOProvider provider, WebAuthSession &session)
{
    // Made anew for each attempt. The challenge travels in the start address, while the verifier
    // stays in this coroutine until the exchange; under PKCE the code from the callback is not
    // enough without it.
    const std::optional<Pkce> pkce = makePKCE(m_random);
    if (!pkce) {
        qCWarning(lcAuth) << "single sign-on refused: no secure random bytes";
        throw BrowserFlowError(BrowserFlowError::Kind::NoSecureRandom);
    }
    const QUrl start = ssoStartURL(provider, pkce->challenge, L10n::shared()->code());
    const bool loopback = AppConfig::isLoopbackHost(start.host());

    QPointer<AuthStore> self(this);
    QUrl callback;
    try {
        // The coroutine holds only a reference to `session`, so the caller must keep it alive
        // until this wait ends.
        callback = co_await session.authenticate(start, WebAuthSession::Flow::SignIn, loopback);
    } catch (const WebAuthSession::Error &error) {
        if (error.kind() == WebAuthSession::Error::Kind::Cancelled)
            co_return;
        throw BrowserFlowError(browserFailure(error.kind()));
    }
    if (!self)
        throw CancellationError();

    const QUrlQuery query(callback);
    // Any other program of the user can hand the app a brevanto: address, so
    // an ending the browser reports is shown, a cancel too: only the user's
    // own Cancel in the app ends the flow without a word.
    if (const auto error = firstValue(query, QStringLiteral("error")))
        throw APIError(401, *error, ssoErrorMessage(*error, provider));
    // Reached only without an error value: a callback with `error=x&code=y` has already thrown,
    // and its code is never exchanged.
    const auto code = firstValue(query, QStringLiteral("code"));
    if (!code) {
        // A callback with neither item counts as a failed sign-on. The 401 is set here, not
        // received from the service.
        const QString failed = QStringLiteral("sso_failed");
        throw APIError(401, failed, ssoErrorMessage(failed, provider));
    }
    const QJsonObject body{{QStringLiteral("code"), *code}, {QStringLiteral("codeVerifier"), pkce->verifier}};
    const AuthResponse answer =
        co_await m_api->request<AuthResponse>(post(QStringLiteral("/v1/auth/native/exchange"), body));
    // The exchange was a second wait, so the store is checked again before it takes the session.
    if (!self)
        throw CancellationError();
    applyAndFinish(answer);
}

QCoro::Task<EmailCodeSent> AuthStore::startEmailSignIn(QString email)
{
    // Starts no session and uses nothing of the store after the wait, so it needs no guard;
    // failures go straight to the caller.
    const QJsonObject body{{QStringLiteral("email"), email}};
    co_return co_await m_api->request<EmailCodeSent>(post(QStringLiteral("/v1/auth/email/start"), body));
}

QCoro::Task<bool> AuthStore::verifyEmailCode(QString email, QString code, std::optional<QString> displayName)
{
    QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("code"), code}};
    // None leaves the key out of the request, while an empty name is sent as it is.
    if (displayName)
        body.insert(QStringLiteral("displayName"), *displayName);
    QPointer<AuthStore> self(this);
    const EmailCodeAnswer answer =
        co_await m_api->request<EmailCodeAnswer>(post(QStringLiteral("/v1/auth/email/verify"), body));
    // Throws instead of returning false, which would tell the caller that a display name is
    // wanted.
    if (!self)
        throw CancellationError();
    // The store is unchanged here; the caller can call again with a display name.
    if (!answer.signedIn)
        co_return false;
    applyAndFinish(*answer.signedIn);
    co_return true;
}
