#pragma once

#include "service/Paginated.h"
#include "service/ServiceJson.h"

// The service's records of the account: the signed-in user and its admission,
// the answers of the sign-in flows, the sign-in methods on offer, the account's
// settings, audio allowance and audio retention, and the empty acknowledgement.

// The signed-in person as the service sees them. Also kept on this machine as
// the cached user (toJson / fromJson round trip).
struct User
{
    // Admission to the service while it is in closed beta.
    enum class Access { New, Requested, Approved, Denied };

    QString id;
    QString email;
    std::optional<QString> username;
    QString displayName;
    Access access = Access::Approved;
    bool termsAccepted = true;

    // Missing access means approved, an unknown one new; missing terms means accepted.
    static User fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    QJsonObject toJson() const;

    friend bool operator==(const User &, const User &) = default;
};

template<> struct EnumNames<User::Access>
{
    static constexpr std::array names{"new", "requested", "approved", "denied"};
};

// The answer of every successful sign-in and of the token refresh.
struct AuthResponse
{
    User user;
    QString accessToken;
    QDateTime accessTokenExpiresAt;
    // Absent: the client keeps the refresh token it already holds.
    std::optional<QString> refreshToken;

    static AuthResponse fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// A provider of web sign-in; the wire name is also its path segment.
enum class SSOProvider { Microsoft, Google, Apple };

template<> struct EnumNames<SSOProvider>
{
    static constexpr std::array names{"microsoft", "google", "apple"};
};

inline constexpr std::array<SSOProvider, 3> allSSOProviders{SSOProvider::Microsoft, SSOProvider::Google,
                                                            SSOProvider::Apple};

// The sign-in methods the service offers.
struct AuthProviders
{
    bool password = false;
    bool microsoft = false;
    bool google = false;
    bool apple = false;
    bool email = false;

    static AuthProviders fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);

    // The web sign-in buttons to show, in this order: Microsoft, Google, Apple.
    QList<SSOProvider> ssoProviders() const;
};

// The answer to asking for an e-mail code.
struct EmailCodeSent
{
    qint64 resendAfterSeconds = 0;
    qint64 expiresInSeconds = 0;

    static EmailCodeSent fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// The answer to an e-mail code: either signed in, or the address has no account
// yet and the service wants a display name before it makes one.
struct EmailCodeAnswer
{
    struct Probe
    {
        std::optional<bool> nameRequired;
        static Probe fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    };

    // Present: signed in. Absent: a name is required.
    std::optional<AuthResponse> signedIn;

    bool nameRequired() const { return !signedIn.has_value(); }

    static EmailCodeAnswer fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// The account's settings as the service keeps them; nothing is defaulted.
struct UserSettings
{
    std::optional<QString> uiLanguage;
    std::optional<bool> mobileTourSeen;
    std::optional<bool> autoTitle;
    std::optional<bool> autoSpeakerSuggestions;
    std::optional<bool> autoActionItems;
    std::optional<bool> autoTagSuggestions;
    std::optional<bool> emailOnShare;

    static UserSettings fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// The account's audio allowance. The usage bar is min(usedMs, limitMs) out of
// max(limitMs, 1).
struct AudioAllowance
{
    qint64 usedMs = 0;
    qint64 limitMs = 0;
    QString summary;
    QString detail;

    static AudioAllowance fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// How long the service keeps the audio of the account's meetings, in whole days
// from when a meeting is added. Absent: as long as the meeting exists; 0: deleted
// right after transcription.
struct AudioRetentionChoice
{
    // The longest retention the account's organisation allows.
    struct Maximum
    {
        QString organizationName;
        qint64 days = 0;
        static Maximum fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    };

    // How many meetings' audio choosing a retention would delete at once.
    struct WouldDelete
    {
        qint64 days = 0;
        qint64 meetings = 0;
        static WouldDelete fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
    };

    std::optional<qint64> own;
    std::optional<Maximum> maximum;
    std::optional<qint64> effective;
    QList<WouldDelete> wouldDelete;

    static AudioRetentionChoice fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
};

// The empty acknowledgement: any well-formed JSON value is accepted.
struct Ok
{
    static Ok fromJson(const QJsonValue &, DateForm = DateForm::Service) { return {}; }
};
