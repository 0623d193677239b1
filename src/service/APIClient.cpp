/*
 * Runs the session and the calls of the web service. A call goes through send, which gets a usable
 * access token from refresh, waits for the transport and turns a failed answer into an exception.
 * refresh first loads the stored refresh token, then lets concurrent callers share one
 * performRefresh. Each sign-in or session end replaces m_generation, and code that has waited
 * compares it with the value it noted earlier, so a late answer cannot touch a newer session.
 * Writes to the token store are queued one behind the other by saveRefreshToken and runSaves, and
 * are tried again when the keyring may be back.
 */
#include "service/APIClient.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>

#include "platform/Clock.h"
#include "service/AppConfig.h"
#include "service/HttpConnection.h"
#include "service/KeychainTokenStore.h"
#include "service/L10n.h"
#include "service/RequestTracer.h"
#include "service/ServiceLog.h"
#include "service/TransportError.h"

namespace {

const QString kAccountPendingDeletion = QStringLiteral("account_pending_deletion");

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

}

// Created on first use and never deleted, so its destructor does not run at exit. A QObject
// belongs to the thread that creates it, so the first call has to come from the main thread.
APIClient *APIClient::shared()
{
    static APIClient *client = new APIClient(AppConfig::apiBaseURL(), std::make_shared<KeychainTokenStore>());
    return client;
}

APIClient::APIClient(QUrl baseURL, std::shared_ptr<TokenStore> tokenStore, Transport transport, Clock *clock,
                     QObject *parent)
    : QObject(parent), m_baseURL(std::move(baseURL)), m_tokenStore(std::move(tokenStore)),
      m_transport(std::move(transport)), m_clock(clock ? clock : Clock::system())
{
    if (!m_transport) {
        // Its own connections, not a QNetworkAccessManager: that one follows
        // redirects to other hosts with the bearer token, and sends a request
        // again when the connection closes before the answer, which repeats a
        // sign-in, a refresh or a meeting's creation the service already did.
        m_connection = new HttpConnection(this);
        m_transport = connectionTransport(m_connection);
    }
    // The token store is shared and may outlive this client, so the callback holds a guarded
    // pointer that turns null on destruction.
    QPointer<APIClient> self(this);
    m_tokenStore->onMayBeAvailable([self] {
        if (self)
            self->keyringMayBeBack();
    });
}

APIClient::~APIClient() = default;

QNetworkRequest APIClient::makeRequest(const Endpoint &endpoint) const
{
    // The endpoint's path is appended to the base address's own path, one "/"
    // between them; the query goes out exactly as encoded here.
    QByteArray basePath = m_baseURL.path(QUrl::FullyEncoded).toUtf8();
    // A base path of "/api/" becomes "/api", and with the endpoint path "/v1/settings" gives
    // "/api/v1/settings". A bare "/" becomes empty.
    while (basePath.endsWith('/'))
        basePath.chop(1);
    QByteArray encoded = m_baseURL.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) + basePath
                         + endpoint.path.toUtf8();
    const QByteArray query = endpoint.encodedQuery();
    if (!query.isEmpty())
        encoded += '?' + query;

    QNetworkRequest request(QUrl::fromEncoded(encoded, QUrl::StrictMode));
    request.setTransferTimeout(int(endpoint.timeoutSeconds * 1000));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Accept-Language", L10n::shared()->code().toUtf8());
    if (endpoint.contentType)
        request.setRawHeader("Content-Type", *endpoint.contentType);
    return request;
}

bool APIClient::hasFreshAccessToken() const
{
    // Without a valid expiry time the token counts as stale, which makes send refresh it first.
    // The comparison below is strict: 60,000 ms left is stale, 60,001 ms is fresh.
    if (!m_accessToken || !m_accessExpiresAt.isValid())
        return false;
    // A token within 60 seconds of its end is never sent.
    return m_clock->wallNow().msecsTo(m_accessExpiresAt) > 60'000;
}

// The endpoint is taken by value because the loop reads it again after suspensions, when a
// caller's own object might be gone. At most two attempts are made.
QCoro::Task<HttpResponse> APIClient::send(Endpoint endpoint, Transport transport)
{
    if (!transport)
        transport = m_transport;
    // Wrapped once, before the loop, so both attempts go through the same traced transport.
    transport = tracedTransport(std::move(transport));
    QPointer<APIClient> self(this);
    // Noted before the first wait. A sign-in or sign-out from here on makes an authorized call
    // fail as signed out, so it never continues with another account's token.
    const QUuid generation = m_generation;
    bool retried = false;

    for (;;) {
        // Built anew on each turn, so the second attempt does not carry the refused token's
        // header.
        QNetworkRequest request = makeRequest(endpoint);
        QString sentToken;
        if (endpoint.auth) {
            if (m_generation != generation)
                throw APIError::signedOut();
            if (!hasFreshAccessToken()) {
                co_await refresh();
                // The client may have been destroyed during the wait. The guard has to be tested
                // after each co_await before a member is touched.
                if (!self)
                    throw CancellationError();
            }
            // Only presence is checked here, not the remaining lifetime: a new token that lives
            // under a minute is used once instead of being refreshed over and over.
            if (!m_accessToken)
                throw APIError::signedOut();
            // Kept so that a 401 can be matched to the token that was actually sent, since
            // m_accessToken may change while the request is out.
            sentToken = *m_accessToken;
            request.setRawHeader("Authorization", "Bearer " + sentToken.toUtf8());
            if (m_generation != generation)
                throw APIError::signedOut();
        }

        const QByteArray body = endpoint.body.value_or(QByteArray());
        const HttpResponse answer = co_await transport(request, endpoint.method, body);
        if (!self)
            throw CancellationError();
        // This comes before the status is looked at, so a 401 meant for an old session cannot end
        // the new one or drop its token.
        if (endpoint.auth && m_generation != generation)
            throw APIError::signedOut();

        if (answer.status == 401 && endpoint.auth) {
            APIError error = makeAPIError(answer.body, 401);
            // Neither a retry nor a refresh would help here, so the session ends on the first such
            // answer.
            if (error.code() == kAccountPendingDeletion) {
                endSession(error);
                throw error;
            }
            // If token A was sent and is still current, it is dropped and the next turn refreshes.
            // If another call has already brought token B, B stays and is sent without a second
            // refresh. A second 401 falls through to the ordinary error below.
            if (!retried) {
                // The token was refused: get another (unless a refresh already
                // brought one while this call was out) and try once more.
                if (m_accessToken == sentToken)
                    m_accessToken.reset();
                retried = true;
                qCInfo(lcAPI).noquote() << endpoint.method << endpoint.path << "refused with 401; retrying once";
                continue;
            }
        }
        if (isSuccess(answer.status))
            co_return answer;
        qCInfo(lcAPI).noquote() << endpoint.method << endpoint.path << "failed with" << answer.status;
        // Only authorized calls go through responseError, so a failed call without a token never
        // emits brevantoAccessRequired.
        throw endpoint.auth ? responseError(answer.body, answer.status) : makeAPIError(answer.body, answer.status);
    }
}

APIError APIClient::responseError(const QByteArray &body, int status)
{
    APIError error = makeAPIError(body, status);
    // The signal is emitted in addition to the error, which the caller still receives. Other 403
    // codes are only returned.
    if (error.status() == 403
        && (error.code() == QLatin1String("beta_access_required")
            || error.code() == QLatin1String("terms_acceptance_required")))
        Q_EMIT brevantoAccessRequired();
    return error;
}

// Returns normally only when the shared refresh succeeded. The order matters: the stored token
// must be loaded before its absence can mean signed out.
QCoro::Task<> APIClient::refresh()
{
    QPointer<APIClient> self(this);
    co_await loadStoredSession();
    if (!self)
        throw CancellationError();
    // Not "signed out": the session may well be there, behind a locked keyring.
    if (!m_tokenLoaded)
        throw KeyringUnavailableError();
    // A missing refresh token is an error only when no refresh is running; otherwise the caller
    // joins that one and shares its outcome.
    if (!m_refresh.isRunning() && !m_refreshToken)
        throw APIError::signedOut();
    const QString token = m_refreshToken.value_or(QString());
    const QUuid generation = m_generation;
    // Named: a temporary bound to a reference inside a co_await expression
    // is destroyed twice by GCC 12.
    const auto start = [this, token, generation] { return performRefresh(token, generation); };
    co_await m_refresh.run(start);
}

// The token and generation are passed in as they stood at the start, so the answer is judged
// against the session that asked for it. The endpoint is marked as needing no authorization, and
// the request goes straight to the transport, not through send, which could call refresh again.
QCoro::Task<> APIClient::performRefresh(QString refreshToken, QUuid generation)
{
    QPointer<APIClient> self(this);
    const Endpoint endpoint = Endpoint::json("POST", QStringLiteral("/v1/auth/refresh"),
                                             QJsonObject{{QStringLiteral("refreshToken"), refreshToken}}, false);
    const QNetworkRequest request = makeRequest(endpoint);
    const Transport transport = m_transport;
    // Failures of the transport reach the waiters unchanged.
    const HttpResponse answer = co_await transport(request, endpoint.method, *endpoint.body);
    if (!self)
        throw CancellationError();
    applyRefreshAnswer(answer, generation);
}

// Either stores the new tokens or throws what the waiters of the refresh will see. Failures that
// do not end the session, such as a 500, are rethrown with the tokens untouched, so a later call
// can try again.
void APIClient::applyRefreshAnswer(const HttpResponse &answer, QUuid generation)
{
    try {
        if (!isSuccess(answer.status))
            throw makeAPIError(answer.body, answer.status);
        // A successful answer for an older session is dropped before it can overwrite the tokens
        // of the current one.
        if (m_generation != generation)
            throw CancellationError();
        const AuthResponse auth = decodeJson<AuthResponse>(answer.body);
        m_accessToken = auth.accessToken;
        m_accessExpiresAt = auth.accessTokenExpiresAt;
        // The service may leave the refresh token out; the present one then stays in use and
        // nothing is written to the keyring.
        if (auth.refreshToken) {
            m_refreshToken = auth.refreshToken;
            saveRefreshToken(auth.refreshToken);
        }
        qCInfo(lcAPI) << "access token refreshed";
    } catch (const APIError &error) {
        if (error.code() == kAccountPendingDeletion) {
            if (m_generation != generation)
                throw CancellationError();
            qCInfo(lcAPI) << "refresh refused: the account is pending deletion";
            // This refresh is the one in flight: its waiters get this error.
            endSession(error, RefreshInFlight::keep);
            throw;
        }
        // A 401 alone is not enough: if isServerCode does not accept its code, the error is passed
        // on and the session is kept.
        if (error.status() == 401 && isServerCode(error.code())) {
            if (m_generation != generation)
                throw CancellationError();
            qCInfo(lcAPI).noquote() << QLatin1String("refresh refused (") + error.code()
                                           + QLatin1String("); the session ends");
            clearSession(RefreshInFlight::keep);
            Q_EMIT brevantoSignedOut(QString());
            throw APIError::signedOut();
        }
        throw;
    }
}

void APIClient::applyAuth(const AuthResponse &answer)
{
    // From here on, calls and refreshes begun earlier are recognised as stale when they resume.
    m_generation = QUuid::createUuid();
    m_tokenLoaded = true; // the session comes from this sign-in, not from the keyring
    m_accessToken = answer.accessToken;
    m_accessExpiresAt = answer.accessTokenExpiresAt;
    if (answer.refreshToken) {
        m_refreshToken = answer.refreshToken;
        saveRefreshToken(answer.refreshToken);
    }
    // Only now, with the new tokens in place: a refresh of the old session
    // must not be started again from them.
    m_refresh.cancel();
    qCInfo(lcAPI) << "signed in";
}

// Forgets the session in memory at once and queues the removal of the stored token.
void APIClient::clearSession(RefreshInFlight refresh)
{
    m_generation = QUuid::createUuid();
    // Marks the empty session as the known state. Otherwise the next call would read the keyring
    // and could bring back the old token before its removal is done.
    m_tokenLoaded = true;
    m_accessToken.reset();
    m_accessExpiresAt = QDateTime();
    m_refreshToken.reset();
    saveRefreshToken(std::nullopt);
    // Only once the tokens are gone (see applyAuth).
    if (refresh == RefreshInFlight::cancel)
        m_refresh.cancel();
}

void APIClient::endSession(const APIError &error, RefreshInFlight refresh)
{
    clearSession(refresh);
    Q_EMIT brevantoSignedOut(error.message());
}

// The stored token is loaded first, so that a session not yet used in this run can also be ended
// at the service.
QCoro::Task<> APIClient::logout()
{
    QPointer<APIClient> self(this);
    try {
        co_await loadStoredSession();
    } catch (...) {
        // Signing out goes on whatever the keyring said.
    }
    if (!self)
        co_return;
    // Copied before clearSession erases it, as the request below still needs it. With no token
    // there is nothing to tell the service.
    const std::optional<QString> token = m_refreshToken;
    clearSession();
    qCInfo(lcAPI) << "signed out";
    if (!token)
        co_return;
    const Endpoint endpoint = Endpoint::json("POST", QStringLiteral("/v1/auth/logout"),
                                             QJsonObject{{QStringLiteral("refreshToken"), *token}}, false);
    const QNetworkRequest request = makeRequest(endpoint);
    const Transport transport = m_transport;
    // Every outcome is ignored: the session has ended here already.
    HttpResponse answer;
    std::exception_ptr failure;
    try {
        answer = co_await transport(request, endpoint.method, *endpoint.body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        qCInfo(lcAPI) << "the service could not be told about the sign-out";
    else if (!isSuccess(answer.status))
        qCInfo(lcAPI) << "the service did not confirm the sign-out:" << answer.status;
}

// Completing does not mean a session was loaded: with the keyring unreachable, m_tokenLoaded stays
// false, and refresh checks it for that reason.
QCoro::Task<> APIClient::loadStoredSession()
{
    if (m_tokenLoaded)
        co_return;
    const auto start = [this] { return readStoredToken(); };
    co_await m_tokenLoad.run(start);
}

QCoro::Task<> APIClient::readStoredToken()
{
    QPointer<APIClient> self(this);
    const QUuid generation = m_generation;
    // A copy of the shared pointer keeps the store alive until the read ends, even if the client
    // is destroyed meanwhile.
    const std::shared_ptr<TokenStore> store = m_tokenStore;
    const TokenStore::ReadResult stored = co_await store->read();
    if (!self)
        co_return;
    // Set before the check for staleness, because the keyring's state holds whichever session won.
    setKeyringUnavailable(stored.status == TokenStore::Status::unavailable);
    // A sign-in or sign-out while the keyring answered has the last word.
    if (m_generation != generation || m_tokenLoaded)
        co_return;
    if (stored.status == TokenStore::Status::unavailable) {
        qCWarning(lcAPI) << "no stored session can be read while the keyring is unreachable";
        co_return; // asked again by the next call
    }
    // Also set when the store was reached but held no token, so later calls fail as signed out
    // without asking the keyring again.
    m_tokenLoaded = true;
    m_refreshToken = stored.token;
}

// The outer optional of m_pendingSave says whether a write is wanted; the inner one holds the
// token, or nothing to remove the stored one. If B and then C arrive while A is being written, C
// replaces B and only A and C reach the store.
void APIClient::saveRefreshToken(std::optional<QString> token)
{
    m_failedSave.reset(); // a newer wish replaces it
    m_pendingSave = std::move(token);
    if (!m_saving)
        runSaves();
}

QCoro::Task<> APIClient::runSaves()
{
    QPointer<APIClient> self(this);
    const std::shared_ptr<TokenStore> store = m_tokenStore;
    // Set before the first wait, so a save requested meanwhile only leaves its wish for this loop
    // and does not start a second one.
    m_saving = true;
    while (m_pendingSave) {
        // The wish is taken out before waiting, so one found in m_pendingSave afterwards is
        // certain to be newer.
        const std::optional<QString> token = *std::exchange(m_pendingSave, std::nullopt);
        const TokenStore::Status status = co_await store->save(token);
        if (!self)
            co_return;
        if (status == TokenStore::Status::unavailable && token)
            qCWarning(lcAPI) << "the session cannot be kept after this run: the keyring is unreachable";
        if (status == TokenStore::Status::unavailable) {
            // With a newer wish waiting, the refused one is out of date and is not kept for a
            // retry.
            if (!m_pendingSave)
                m_failedSave = token;
        } else {
            m_failedSave.reset();
        }
        setKeyringUnavailable(status == TokenStore::Status::unavailable);
    }
    m_saving = false;
}

void APIClient::keyringMayBeBack()
{
    // A refused removal is retried like a refused token. The write is queued before any read is
    // started.
    if (m_failedSave && !m_pendingSave)
        saveRefreshToken(*std::exchange(m_failedSave, std::nullopt));
    if (!m_tokenLoaded)
        loadStoredSession();
}

void APIClient::setKeyringUnavailable(bool unavailable)
{
    // Listeners are notified only on a real change, not after each successful read or save.
    if (m_keyringUnavailable == unavailable)
        return;
    m_keyringUnavailable = unavailable;
    Q_EMIT keyringUnavailableChanged();
}

// --- Calls of the settings, audio retention and action items ------------------

QCoro::Task<UserSettings> APIClient::settings()
{
    Endpoint endpoint;
    endpoint.path = QStringLiteral("/v1/settings");
    co_return co_await request<UserSettings>(std::move(endpoint));
}

QCoro::Task<AudioRetentionChoice> APIClient::audioRetention()
{
    Endpoint endpoint;
    endpoint.path = QStringLiteral("/v1/audio-retention");
    co_return co_await request<AudioRetentionChoice>(std::move(endpoint));
}

QCoro::Task<UserSettings> APIClient::setAudioRetention(std::optional<qint64> days)
{
    // No value is sent as an explicit JSON null, not left out, so the request still names the
    // setting; 30 days is sent as the number 30.
    const QJsonObject body{
        {QStringLiteral("audioRetentionDays"), days ? QJsonValue(*days) : QJsonValue(QJsonValue::Null)}};
    Endpoint endpoint = Endpoint::json("PATCH", QStringLiteral("/v1/settings"), body);
    co_return co_await request<UserSettings>(std::move(endpoint));
}

// Follows the service's cursor until there is none or the page limit is reached. With pages = 3
// that is at most three requests, and anything beyond is left out without notice. Zero or fewer
// pages gives an empty list with no request, and a failure on any page throws away those already
// fetched.
QCoro::Task<QList<ActionItem>> APIClient::actionItems(bool mine, std::optional<QString> seriesId, QString status,
                                                      int pages)
{
    QList<ActionItem> result;
    std::optional<QString> cursor;
    for (int page = 0; page < pages; ++page) {
        Endpoint endpoint;
        endpoint.path = QStringLiteral("/v1/action-items");
        endpoint.query = {
            {QStringLiteral("status"), status},
            {QStringLiteral("limit"), QStringLiteral("500")},
            // Afresh for every page: a list fetched across midnight moves on.
            {QStringLiteral("today"), dayString(m_clock->wallNow())},
        };
        if (mine)
            endpoint.query.append({QStringLiteral("mine"), QStringLiteral("true")});
        if (seriesId)
            endpoint.query.append({QStringLiteral("seriesId"), *seriesId});
        // The first request has no cursor; each later one passes on the cursor from the previous
        // answer.
        if (cursor)
            endpoint.query.append({QStringLiteral("cursor"), *cursor});
        Paginated<ActionItem> answer = co_await request<Paginated<ActionItem>>(std::move(endpoint));
        result.append(std::move(answer.items));
        if (!answer.nextCursor)
            break;
        cursor = answer.nextCursor;
    }
    co_return result;
}

QCoro::Task<ActionItem> APIClient::updateActionItem(QString id, ActionItemChanges changes)
{
    Endpoint endpoint = Endpoint::json("PATCH", Endpoint::pathWith({u"v1", u"action-items", id}), changes.toJson());
    co_return co_await request<ActionItem>(std::move(endpoint));
}

QCoro::Task<QList<RecordingMeeting>> APIClient::meetingsBeingRecorded()
{
    Endpoint endpoint;
    endpoint.path = QStringLiteral("/v1/meetings");
    endpoint.query = {{QStringLiteral("status"), QStringLiteral("recording")},
                      {QStringLiteral("limit"), QStringLiteral("10")}};
    // Uses send instead of request because listFromJson decodes the whole body into a list itself.
    const HttpResponse answer = co_await send(std::move(endpoint));
    co_return RecordingMeeting::listFromJson(answer.body);
}
