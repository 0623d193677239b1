#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>

#include "service/AccountRecords.h"
#include "service/SingleFlight.h"

class APIClient;
class Clock;
class SecureRandom;
class WebAuthSession;

// Whether, and as whom, the user is signed in to the service: restores the
// session at launch, signs in (password, e-mail code, single sign-on), keeps the
// closed-beta and terms gates, and signs out. One per process, main thread.
class AuthStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PhaseKind phase READ phaseKind NOTIFY phaseChanged)
    Q_PROPERTY(QString notice READ noticeText WRITE setNoticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool accessCheckRunning READ isAccessCheckRunning NOTIFY accessCheckChanged)
    // Empty, or the text saying that the keyring holding the session cannot be read.
    Q_PROPERTY(QString keyringNotice READ keyringNotice NOTIFY keyringNoticeChanged)
public:
    enum class PhaseKind { SignedIn, Loading, SignedOut };
    Q_ENUM(PhaseKind)

    // Where the session stands; signed in carries the user.
    class Phase
    {
    public:
        static Phase loading() { return Phase(PhaseKind::Loading, std::nullopt); }
        static Phase signedOut() { return Phase(PhaseKind::SignedOut, std::nullopt); }
        static Phase signedIn(User user) { return Phase(PhaseKind::SignedIn, std::move(user)); }
        PhaseKind kind() const { return m_kind; }
        const std::optional<User> &user() const { return m_user; }
        friend bool operator==(const Phase &, const Phase &) = default;

    private:
        Phase(PhaseKind kind, std::optional<User> user) : m_kind(kind), m_user(std::move(user)) {}
        PhaseKind m_kind;
        std::optional<User> m_user;
    };

    // Refusals of the service answered within this time after a finished
    // access check start no new check.
    static constexpr std::chrono::seconds accessCheckQuietTime{5};

    explicit AuthStore(QObject *parent = nullptr);
    // For tests: another client, clock or random source.
    AuthStore(APIClient *api, Clock *clock, SecureRandom *random, QObject *parent = nullptr);
    ~AuthStore() override;

    const Phase &phase() const { return m_phase; }
    PhaseKind phaseKind() const { return m_phase.kind(); }
    // The user whose access is approved, terms aside.
    std::optional<User> approvedUser() const;
    // The user the app works for: approved and terms accepted.
    std::optional<User> activeUser() const;

    const std::optional<QString> &notice() const { return m_notice; }
    void setNotice(const std::optional<QString> &notice);
    QString noticeText() const { return m_notice.value_or(QString()); }
    void setNoticeText(const QString &text) { setNotice(text.isEmpty() ? std::nullopt : std::optional(text)); }

    const std::optional<AuthProviders> &providers() const { return m_providers; }
    // The clock the store waits on; the views' timers and retries use it too.
    Clock *clock() const { return m_clock; }
    bool isAccessCheckRunning() const { return m_accessCheck.isRunning(); }
    QString keyringNotice() const;
    // Monotonic time when the last access check ended; none before the first.
    std::optional<std::chrono::milliseconds> accessCheckedAt() const { return m_accessCheckedAt; }

    // Launch: the cached user at once, then confirmed with the service. Never throws.
    QCoro::Task<> restore();
    // Ends the session with the service and here. Never throws.
    QCoro::Task<> signOut();

    // Sign-in methods on offer; none after any failure. Never throws.
    QCoro::Task<> loadProviders();
    QCoro::Task<> signIn(QString login, QString password);
    // Single sign-on in the browser; returns normally, unchanged, when the user
    // cancelled. Throws APIError (the service or the callback's error) or
    // BrowserFlowError.
    QCoro::Task<> signIn(SSOProvider provider, WebAuthSession &session);
    QCoro::Task<EmailCodeSent> startEmailSignIn(QString email);
    // True when signed in; false when the service first wants a display name.
    // (Coroutines take their arguments by value: a reference could outlive its object.)
    QCoro::Task<bool> verifyEmailCode(QString email, QString code, std::optional<QString> displayName);

    // Fetches the signed-in user anew, one request for all callers at a time.
    // A refusal that ends the session signs out without an error.
    QCoro::Task<> checkAccess();
    QCoro::Task<> requestAccess();
    QCoro::Task<> acceptTerms();

    // The single sign-on start address for a provider and challenge.
    QUrl ssoStartURL(SSOProvider provider, const QString &challenge, const QString &languageCode) const;

Q_SIGNALS:
    void phaseChanged();
    void noticeChanged();
    void providersChanged();
    void accessCheckChanged();
    void accessCheckedAtChanged();
    void keyringNoticeChanged();

private:
    void setPhase(Phase phase);
    void finishSignIn(const AuthResponse &answer);
    void applyAndFinish(const AuthResponse &answer);
    void clearLocalSession();
    // Ends the session here and in the client after the service refused the
    // session itself (401 with a service code).
    void endRefusedSession();
    void takeOver(const std::optional<QString> &notedId, const User &user);
    std::optional<QString> signedInId() const;
    QCoro::Task<> performAccessCheck();
    QCoro::Task<> runAccessCheck();
    void onSignedOut(const std::optional<QString> &notice);
    QCoro::Task<> onAccessRequired();

    static std::optional<User> loadCachedUser();
    static void saveCachedUser(const std::optional<User> &user);

    // Which user the stored refresh token belongs to, and whether that user
    // signed out (the token is then only waiting to be deleted). Kept in the
    // settings, not the keyring, so that it can be written when the keyring
    // cannot: a sign-out or an account switch the keyring did not let us
    // finish is not undone at the next launch.
    struct SessionRecord
    {
        QString userId;
        bool signedOut = false;
    };
    static std::optional<SessionRecord> loadSessionRecord();
    static void saveSessionRecord(const SessionRecord &record);
    void keyringStateChanged();

    APIClient *m_api;
    Clock *m_clock;
    SecureRandom *m_random;
    Phase m_phase = Phase::loading();
    std::optional<AuthProviders> m_providers;
    std::optional<QString> m_notice;
    SingleFlight<void> m_accessCheck;
    std::optional<std::chrono::milliseconds> m_accessCheckedAt;
    // Moves at every sign-in and sign-out, so a refusal that arrives for an
    // earlier session does not end a newer one.
    quint64 m_sessionGeneration = 0;
    // The launch's restore found the keyring locked; it runs again once it opens.
    bool m_restoreWaitsForKeyring = false;
};
