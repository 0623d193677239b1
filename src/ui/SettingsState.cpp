/*
 * Keeps account data and two tab-bound loads in step with the sign-in phase. Phase changes, tab
 * switches and language changes lead to followUsage() or followRetention(), which compare an
 * identity string with the last one and start a load when it differs. The usage load is a
 * coroutine whose result passes through setUsage(), while retention is handed to its own model.
 * Run numbers and guarded pointers keep late results from reaching newer state or a destroyed
 * object.
 */
#include "ui/SettingsState.h"

#include "accounts/AuthStore.h"
#include "platform/UserDefaults.h"
#include "service/APIClient.h"
#include "service/L10n.h"
#include "ui/AudioRetentionModel.h"
#include "ui/SettingsTexts.h"

namespace {}

SettingsState::SettingsState(QObject *parent) : SettingsState(nullptr, parent) {}

// A null client selects the shared one, and the flag remembers that. It tells "none given" from a
// given client that has since been destroyed, for which api() returns null and the usage load
// reports a signed-out error.
SettingsState::SettingsState(APIClient *api, QObject *parent)
    : QObject(parent), m_api(api), m_sharedClient(!api), m_retention(new AudioRetentionModel(api, this))
      // Read once: a change made elsewhere while the window is open is not shown.
      ,
      m_separateTracks(UserDefaults::betaSeparateTracks().value())
{
    connect(L10n::shared(), &L10n::codeChanged, this, &SettingsState::followUsage);
}

SettingsState::~SettingsState() = default;

void SettingsState::setAuth(AuthStore *auth)
{
    if (auth == m_auth)
        return;
    // Without this, phase changes of the previous store would still arrive here.
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    if (m_auth)
        connect(m_auth, &AuthStore::phaseChanged, this, &SettingsState::onPhaseChanged);
    Q_EMIT authChanged();
    // The new store may already be in its final phase and send no signal, so its state is taken
    // over at once.
    onPhaseChanged();
}

std::optional<User> SettingsState::signedInUser() const
{
    if (!m_auth || m_auth->phase().kind() != AuthStore::PhaseKind::SignedIn)
        return std::nullopt;
    return m_auth->phase().user();
}

bool SettingsState::isSignedIn() const
{
    return signedInUser().has_value();
}

QString SettingsState::displayName() const
{
    const auto user = signedInUser();
    return user ? user->displayName : QString();
}

QString SettingsState::email() const
{
    const auto user = signedInUser();
    return user ? user->email : QString();
}

QString SettingsState::activeUserId() const
{
    const auto user = m_auth ? m_auth->activeUser() : std::nullopt;
    return user ? user->id : QString();
}

void SettingsState::onPhaseChanged()
{
    const auto user = signedInUser();
    // The active id is part of the key because a user can become active while id, name and email
    // stay the same. Signed out gives an empty key, equal to the initial one, so no signal is sent
    // at the start.
    const QString key =
        user ? QStringList{user->id, user->displayName, user->email, activeUserId()}.join(u'\n') : QString();
    if (key != m_lastUserKey) {
        m_lastUserKey = key;
        Q_EMIT userChanged();
    }
    // Called even when the key is unchanged; each compares its own identity and returns early if
    // nothing it depends on moved.
    followUsage();
    followRetention();
}

void SettingsState::signOut()
{
    if (m_signingOut || !m_auth)
        return;
    m_signingOut = true;
    Q_EMIT signingOutChanged();
    runSignOut();
}

QCoro::Task<> SettingsState::runSignOut()
{
    // The window may close during the wait, so members are touched afterwards only if this object
    // still exists.
    QPointer<SettingsState> self(this);
    QPointer<AuthStore> auth = m_auth;
    co_await auth->signOut();
    if (!self)
        co_return;
    m_signingOut = false;
    Q_EMIT signingOutChanged();
}

void SettingsState::setSeparateTracks(bool on)
{
    if (on == m_separateTracks)
        return;
    m_separateTracks = on;
    UserDefaults::betaSeparateTracks().set(on);
    Q_EMIT separateTracksChanged();
}

void SettingsState::setGeneralTabShown(bool shown)
{
    if (shown == m_generalTabShown)
        return;
    m_generalTabShown = shown;
    Q_EMIT generalTabShownChanged();
    followUsage();
}

void SettingsState::setAudioTabShown(bool shown)
{
    if (shown == m_audioTabShown)
        return;
    m_audioTabShown = shown;
    Q_EMIT audioTabShownChanged();
    followRetention();
}

void SettingsState::followUsage()
{
    if (!m_generalTabShown) {
        // Leaving the tab cancels its load; coming back starts afresh.
        if (m_usageIdentity) {
            m_usageIdentity.reset();
            // Raising the run number makes a load still under way drop its result; the optional is
            // cleared so that the next visit loads even for the same user.
            ++m_usageRun;
        }
        return;
    }
    // Asked for as soon as someone is signed in: a user still waiting for
    // access or for the terms has an allowance too.
    const auto user = signedInUser();
    const QString userId = user ? user->id : QString();
    // The language is included because the summary and detail are texts: user "u1" going from "en"
    // to "de" turns "u1 en" into "u1 de" and loads again.
    const QString identity = userId + u' ' + L10n::shared()->code();
    if (identity == m_usageIdentity)
        return;
    m_usageIdentity = identity;
    const quint64 run = ++m_usageRun;
    // The old figures go before the new load starts, so one user's allowance is never shown for
    // the next. With nobody signed in it ends here, and the new run number still discards an
    // earlier load.
    setUsage(std::nullopt, {});
    if (!userId.isEmpty())
        runUsageLoad(run);
}

QCoro::Task<> SettingsState::runUsageLoad(quint64 run)
{
    QPointer<SettingsState> self(this);
    std::optional<AudioAllowance> allowance;
    QString error;
    try {
        if (!api())
            throw APIError::signedOut();
        allowance = co_await loadAudioAllowance(api());
    } catch (...) {
        // A cancellation yields an empty text, which leaves the usage area hidden.
        error = SettingsTexts::errorDescription(std::current_exception());
    }
    // The pointer is tested first, since reading m_usageRun needs a living object.
    if (!self || run != m_usageRun)
        co_return;
    setUsage(std::move(allowance), error);
}

QCoro::Task<AudioAllowance> SettingsState::loadAudioAllowance(APIClient *api)
{
    Endpoint endpoint;
    endpoint.path = QStringLiteral("/v1/account/audio");
    co_return co_await api->request<AudioAllowance>(std::move(endpoint));
}

void SettingsState::followRetention()
{
    if (!m_audioTabShown) {
        // Forgetting the identity makes the next visit load again. An unset identity also differs
        // from the empty id of "no active user", so that case reaches the model too, as nullopt.
        m_retentionIdentity.reset();
        return;
    }
    const QString id = activeUserId();
    if (m_retentionIdentity == id)
        return;
    m_retentionIdentity = id;
    m_retention->load(id.isEmpty() ? std::nullopt : std::optional(id));
}

double SettingsState::usageValue() const
{
    if (!m_allowance)
        return 0;
    // Capped so the bar can't overrun: 70 used of 60 gives 60. A limit of 0 gives 0 here and a
    // total of 1, an empty bar with a nonzero range.
    return double(std::min(m_allowance->usedMs, m_allowance->limitMs));
}

double SettingsState::usageTotal() const
{
    if (!m_allowance)
        return 1;
    return double(std::max<qint64>(m_allowance->limitMs, 1));
}

void SettingsState::setUsage(std::optional<AudioAllowance> allowance, const QString &error)
{
    // Equal presence is checked first, which is what makes reading m_allowance in the later
    // comparisons valid.
    const bool same =
        allowance.has_value() == m_allowance.has_value() && error == m_usageError
        && (!allowance
            || (allowance->usedMs == m_allowance->usedMs && allowance->limitMs == m_allowance->limitMs
                && allowance->summary == m_allowance->summary && allowance->detail == m_allowance->detail));
    if (same)
        return;
    m_allowance = std::move(allowance);
    m_usageError = error;
    Q_EMIT usageChanged();
}

APIClient *SettingsState::api() const
{
    return m_sharedClient ? APIClient::shared() : m_api.data();
}
