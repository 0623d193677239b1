/*
 * Checks the input of a sign-in action, then hands its task to `finishAction`, and asks for the
 * provider list until it comes while the view is active. The actions call `beginAction` as their
 * last condition, so a refused input never begins one. The provider loop is steered by
 * `m_loadRun`: a run goes on only while its number is the current one, so raising the counter
 * retires it at its next check.
 */
#include "accounts/SignInController.h"

#include "accounts/ActionError.h"
#include "accounts/WebLinks.h"
#include "platform/Clock.h"
#include "service/L10n.h"
#include "service/ServiceJson.h"

SignInController::SignInController(QObject *parent)
    : BrowserStepController(parent), m_emailSignIn(new EmailSignIn(this))
{}

SignInController::~SignInController() = default;

void SignInController::setStore(AuthStore *store)
{
    if (m_store == store)
        return;
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (store) {
        connect(store, &AuthStore::providersChanged, this, &SignInController::providersChanged);
        // The e-mail flow counts its resend wait on the store's clock.
        if (m_emailSignIn->step() == EmailSignIn::Step::Email && m_emailSignIn->email().isEmpty()) {
            // Replaced only on the address step with nothing typed, so a flow in progress keeps
            // its text and its clock. The old object is gone before the signal, so no pointer to
            // it may be kept.
            delete m_emailSignIn;
            m_emailSignIn = new EmailSignIn(store->clock(), this);
            Q_EMIT emailSignInChanged();
        }
    }
    Q_EMIT storeChanged();
    Q_EMIT providersChanged();
    if (m_active)
        loadProviders(++m_loadRun);
}

void SignInController::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    // Raised on leaving too, so a loop asleep between two tries ends when it wakes.
    ++m_loadRun;
    Q_EMIT activeChanged();
    if (active)
        loadProviders(m_loadRun);
}

bool SignInController::providersLoaded() const
{
    return m_store && m_store->providers().has_value();
}

QStringList SignInController::ssoProviders() const
{
    QStringList names;
    if (!providersLoaded())
        return names;
    const AuthProviders &p = *m_store->providers();
    for (SSOProvider provider : allSSOProviders) {
        // Whatever is neither Microsoft nor Google reads the `apple` flag, so a further provider
        // needs a branch of its own here.
        const bool offered = provider == SSOProvider::Microsoft ? p.microsoft
                             : provider == SSOProvider::Google  ? p.google
                                                                : p.apple;
        if (offered)
            names.append(enumName(provider));
    }
    return names;
}

bool SignInController::offersEmail() const
{
    return providersLoaded() && m_store->providers()->email;
}

bool SignInController::offersPassword() const
{
    return providersLoaded() && m_store->providers()->password;
}

QString SignInController::serverHost() const
{
    if (!m_store)
        return QStringLiteral("server");
    const QString host = m_store->ssoStartURL(SSOProvider::Microsoft, {}, {}).host(QUrl::FullyEncoded);
    return host.isEmpty() ? QStringLiteral("server") : host;
}

QCoro::Task<> SignInController::loadProviders(quint64 run)
{
    QPointer<SignInController> self(this);
    while (self && run == m_loadRun && m_store && !m_store->providers()) {
        QPointer<AuthStore> store = m_store;
        Clock *clock = store->clock();
        co_await store->loadProviders();
        // A late answer for a former store or run must not touch the error line, which by now may
        // belong to the current one.
        if (!self || run != m_loadRun || !store || store != m_store)
            co_return;
        if (store->providers()) {
            setError({});
            co_return;
        }
        setError(localized(retryMessage));
        co_await clock->sleep(retryDelay);
    }
}

QString SignInController::failureText(std::exception_ptr failure)
{
    // When the browser does not open the address, the failure still ends as text.
    if (const auto address = actionErrorAddress(failure); address && WebLinks::openInBrowser(*address))
        return {};
    return actionErrorText(failure);
}

void SignInController::signInWithPassword(const QString &login, const QString &password)
{
    if (!m_store || login.isEmpty() || password.isEmpty() || !beginAction())
        return;
    finishAction(m_store->signIn(login, password));
}

void SignInController::signInWith(const QString &provider)
{
    const auto sso = enumFromName<SSOProvider>(provider);
    if (!m_store || !sso || !beginAction())
        return;
    finishAction(m_store->signIn(*sso, *session()));
}

void SignInController::sendCode()
{
    if (!m_store)
        return;
    // The address field matters only on this step; from the code screen the code goes to `sentTo`
    // again.
    if (m_emailSignIn->step() == EmailSignIn::Step::Email && !isEmailAddressLike(m_emailSignIn->email()))
        return;
    if (!beginAction())
        return;
    finishAction(m_emailSignIn->sendCode(*m_store));
}

void SignInController::codeEdited()
{
    // `codeTextChanged` stands first because it also tidies the field, which has to happen while
    // busy too. A code completed during another action is not verified by itself.
    if (m_emailSignIn->codeTextChanged() && !isBusy())
        verifyCode();
}

void SignInController::verifyCode()
{
    if (!m_store || m_emailSignIn->digits().size() != EmailSignIn::codeLength || !beginAction())
        return;
    finishAction(m_emailSignIn->verifyCode(*m_store));
}

void SignInController::createAccount()
{
    if (!m_store || !m_emailSignIn->hasName() || !beginAction())
        return;
    finishAction(m_emailSignIn->createAccount(*m_store));
}
