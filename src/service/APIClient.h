#pragma once

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <QUuid>
#include <memory>
#include <optional>

#include "service/APIError.h"
#include "service/Endpoint.h"
#include "service/ServiceRecords.h"
#include "service/SingleFlight.h"
#include "service/TokenStore.h"
#include "service/Transport.h"

class Clock;
class HttpConnection;

// The one client of the web service. It builds requests from endpoints, signs
// them with the session's bearer token, refreshes that token once for all
// callers when it is missing or expires within 60 seconds, retries a call once
// after a 401, and maps failed answers to APIError. It owns the session: a
// sign-in answer, a forced end and a logout each start a new session
// generation, and a call begun under an older one fails as signed out.
//
// Threads: the main thread is the client's executor. Every member is called
// there, and its coroutines resume there; that serialises the tokens, the one
// refresh and the generation. Failures are thrown from the tasks: APIError,
// TransportError, CancellationError, DecodeError.
class APIClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool keyringUnavailable READ keyringUnavailable NOTIFY keyringUnavailableChanged)

public:
    // The process's client: AppConfig::apiBaseURL() and the desktop keyring.
    static APIClient *shared();

    // `transport` empty: the client's own, over its own network manager.
    APIClient(QUrl baseURL, std::shared_ptr<TokenStore> tokenStore, Transport transport = {}, Clock *clock = nullptr,
              QObject *parent = nullptr);
    ~APIClient() override;

    // The request for an endpoint, without the bearer token: base address +
    // path (+ query), Accept, Accept-Language (the interface language read
    // now), Content-Type when the endpoint has one, its time-out.
    QNetworkRequest makeRequest(const Endpoint &endpoint) const;

    // One call; returns the answer of a 2xx status. `transport` empty: the
    // client's own.
    QCoro::Task<HttpResponse> send(Endpoint endpoint, Transport transport = {});

    // One call whose answer is decoded as T (T::fromJson).
    template<typename T> QCoro::Task<T> request(Endpoint endpoint, Transport transport = {})
    {
        const HttpResponse answer = co_await send(std::move(endpoint), std::move(transport));
        co_return decodeJson<T>(answer.body);
    }

    // The client's own transport (the refresh and logout always use it).
    const Transport &transport() const { return m_transport; }

    // Applies a successful sign-in: a new session with its tokens.
    void applyAuth(const AuthResponse &answer);
    // Ends the session at once, then tells the service; never fails.
    QCoro::Task<> logout();

    // Reads the stored refresh token (once; again later while the keyring
    // cannot be reached). Every authorized call waits for it itself; the
    // session store waits for it before asking hasRefreshToken().
    QCoro::Task<> loadStoredSession();
    bool hasRefreshToken() const { return m_refreshToken.has_value(); }
    QUuid sessionGeneration() const { return m_generation; }
    // The keyring could not be read or written: a session cannot be kept
    // across runs (and a stored one cannot be found) until it comes back.
    bool keyringUnavailable() const { return m_keyringUnavailable; }

    // The account's settings, audio retention and action items.
    QCoro::Task<UserSettings> settings();
    QCoro::Task<AudioRetentionChoice> audioRetention();
    // No value: audio is kept as long as the meeting exists.
    QCoro::Task<UserSettings> setAudioRetention(std::optional<qint64> days);
    // Up to `pages` pages of 500, one after another.
    QCoro::Task<QList<ActionItem>> actionItems(bool mine, std::optional<QString> seriesId, QString status, int pages);
    QCoro::Task<ActionItem> updateActionItem(QString id, ActionItemChanges changes);
    // The user's meetings the service has as being recorded now (up to 10).
    QCoro::Task<QList<RecordingMeeting>> meetingsBeingRecorded();

Q_SIGNALS:
    // The session ended without the user asking (the service refused the
    // refresh token, or the account is about to be deleted). `notice` is the
    // text to show on the sign-in screen; empty for none.
    void brevantoSignedOut(const QString &notice);
    // The service answered that closed-beta access or the terms are missing.
    void brevantoAccessRequired();
    // A recording marked as discarded was removed (nothing listens yet).
    void brevantoMeetingChanged();
    void keyringUnavailableChanged();

private:
    bool hasFreshAccessToken() const;
    QCoro::Task<> refresh();
    QCoro::Task<> performRefresh(QString refreshToken, QUuid generation);
    void applyRefreshAnswer(const HttpResponse &answer, QUuid generation);
    QCoro::Task<> readStoredToken();
    APIError responseError(const QByteArray &body, int status);
    // Ending the session from inside the refresh lets that refresh end with
    // its own error instead of a cancellation.
    enum class RefreshInFlight { cancel, keep };
    void clearSession(RefreshInFlight refresh = RefreshInFlight::cancel);
    void endSession(const APIError &error, RefreshInFlight refresh = RefreshInFlight::cancel);
    void saveRefreshToken(std::optional<QString> token);
    QCoro::Task<> runSaves();
    void setKeyringUnavailable(bool unavailable);
    // The keyring may be readable again: reads what could not be read, and
    // writes what could not be written.
    void keyringMayBeBack();

    QUrl m_baseURL;
    std::shared_ptr<TokenStore> m_tokenStore;
    HttpConnection *m_connection = nullptr;
    Transport m_transport;
    Clock *m_clock;

    QUuid m_generation = QUuid::createUuid();
    std::optional<QString> m_accessToken;
    QDateTime m_accessExpiresAt; // invalid: none
    std::optional<QString> m_refreshToken;
    SingleFlight<> m_refresh;

    bool m_tokenLoaded = false;
    SingleFlight<> m_tokenLoad;
    bool m_keyringUnavailable = false;

    // Saves run one at a time; the last wish wins.
    bool m_saving = false;
    std::optional<std::optional<QString>> m_pendingSave;
    // The last wish, while the keyring refused it.
    std::optional<std::optional<QString>> m_failedSave;
};
