#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <optional>

#include "accounts/AuthStore.h"
#include "ui/AudioRetentionModel.h"
#include "service/AccountRecords.h"

class APIClient;

// What the settings window keeps while it is open: the account it shows, the
// sign-out under way, the separate-tracks switch, the audio allowance loaded
// for the general tab and the retention model of the audio tab. Both loads
// run while their tab is on screen and again when what they depend on
// changes; only a user whose access is approved and terms accepted gets them.
// Main thread only.
class SettingsState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AuthStore *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY userChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY userChanged)
    Q_PROPERTY(QString email READ email NOTIFY userChanged)
    Q_PROPERTY(QString activeUserId READ activeUserId NOTIFY userChanged)
    Q_PROPERTY(bool signingOut READ isSigningOut NOTIFY signingOutChanged)
    Q_PROPERTY(bool separateTracks READ separateTracks WRITE setSeparateTracks NOTIFY separateTracksChanged)
    Q_PROPERTY(AudioRetentionModel *retention READ retention CONSTANT)

    Q_PROPERTY(bool generalTabShown READ generalTabShown WRITE setGeneralTabShown NOTIFY generalTabShownChanged)
    Q_PROPERTY(bool audioTabShown READ audioTabShown WRITE setAudioTabShown NOTIFY audioTabShownChanged)

    Q_PROPERTY(bool usageShown READ usageShown NOTIFY usageChanged)
    Q_PROPERTY(QString usageSummary READ usageSummary NOTIFY usageChanged)
    Q_PROPERTY(QString usageDetail READ usageDetail NOTIFY usageChanged)
    Q_PROPERTY(double usageValue READ usageValue NOTIFY usageChanged)
    Q_PROPERTY(double usageTotal READ usageTotal NOTIFY usageChanged)
    Q_PROPERTY(QString usageError READ usageError NOTIFY usageChanged)

public:
    // The process's client.
    explicit SettingsState(QObject *parent = nullptr);
    SettingsState(APIClient *api, QObject *parent);
    ~SettingsState() override;

    AuthStore *auth() const { return m_auth; }
    void setAuth(AuthStore *auth);

    bool isSignedIn() const;
    QString displayName() const;
    QString email() const;
    QString activeUserId() const;

    bool isSigningOut() const { return m_signingOut; }
    // Signs out with the service; a second press while one runs does nothing.
    Q_INVOKABLE void signOut();

    bool separateTracks() const { return m_separateTracks; }
    void setSeparateTracks(bool on);

    AudioRetentionModel *retention() const { return m_retention; }

    bool generalTabShown() const { return m_generalTabShown; }
    void setGeneralTabShown(bool shown);
    bool audioTabShown() const { return m_audioTabShown; }
    void setAudioTabShown(bool shown);

    const std::optional<AudioAllowance> &allowance() const { return m_allowance; }
    bool usageShown() const { return m_allowance.has_value() || !m_usageError.isEmpty(); }
    QString usageSummary() const { return m_allowance ? m_allowance->summary : QString(); }
    QString usageDetail() const { return m_allowance ? m_allowance->detail : QString(); }
    // The bar: min(used, limit) of max(limit, 1).
    double usageValue() const;
    double usageTotal() const;
    QString usageError() const { return m_usageError; }

    // GET /v1/account/audio. Throws what the client throws.
    static QCoro::Task<AudioAllowance> loadAudioAllowance(APIClient *api);

Q_SIGNALS:
    void authChanged();
    void userChanged();
    void signingOutChanged();
    void separateTracksChanged();
    void generalTabShownChanged();
    void audioTabShownChanged();
    void usageChanged();

private:
    std::optional<User> signedInUser() const;
    void onPhaseChanged();
    void followUsage();
    void followRetention();
    QCoro::Task<> runUsageLoad(quint64 run);
    QCoro::Task<> runSignOut();
    void setUsage(std::optional<AudioAllowance> allowance, const QString &error);

    // The client given at construction; none given: the process's own.
    APIClient *api() const;
    QPointer<APIClient> m_api;
    bool m_sharedClient;
    QPointer<AuthStore> m_auth;
    AudioRetentionModel *m_retention;
    bool m_signingOut = false;
    bool m_separateTracks;
    bool m_generalTabShown = false;
    bool m_audioTabShown = false;

    std::optional<AudioAllowance> m_allowance;
    QString m_usageError;
    // The identity of the last usage load; a load for another one is cancelled.
    std::optional<QString> m_usageIdentity;
    quint64 m_usageRun = 0;
    std::optional<QString> m_retentionIdentity;
    QString m_lastUserKey;
};
