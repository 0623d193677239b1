#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include "accounts/AuthStore.h"
#include "accounts/BrowserStepController.h"
#include "accounts/EmailSignIn.h"

// What the sign-in view runs: the methods the service offers (loaded again
// every few seconds while the service cannot be reached), the password,
// single sign-on and e-mail code actions with their busy state and error line.
// Its coroutines check that the controller still exists after every wait.
class SignInController : public BrowserStepController
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(EmailSignIn *emailSignIn READ emailSignIn NOTIFY emailSignInChanged)
    // While true (the view is on screen) the provider list is loaded until it comes.
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool providersLoaded READ providersLoaded NOTIFY providersChanged)
    Q_PROPERTY(QStringList ssoProviders READ ssoProviders NOTIFY providersChanged)
    Q_PROPERTY(bool offersEmail READ offersEmail NOTIFY providersChanged)
    Q_PROPERTY(bool offersPassword READ offersPassword NOTIFY providersChanged)
    Q_PROPERTY(QString serverHost READ serverHost NOTIFY storeChanged)
public:
    // Shown while the provider list cannot be loaded (its English text).
    static inline const QString retryMessage = QStringLiteral("Can't reach the server. Retrying…");
    static constexpr std::chrono::seconds retryDelay{3};

    explicit SignInController(QObject *parent = nullptr);
    ~SignInController() override;

    AuthStore *store() const { return m_store; }
    void setStore(AuthStore *store);
    EmailSignIn *emailSignIn() const { return m_emailSignIn; }
    bool isActive() const { return m_active; }
    void setActive(bool active);

    bool providersLoaded() const;
    QStringList ssoProviders() const;
    bool offersEmail() const;
    bool offersPassword() const;
    // The service's host for "Connecting to …"; "server" when it has none.
    QString serverHost() const;

    Q_INVOKABLE void signInWithPassword(const QString &login, const QString &password);
    Q_INVOKABLE void signInWith(const QString &provider);
    // Sends a code to the typed address, or a new one from the code screen.
    Q_INVOKABLE void sendCode();
    // After an edit of the code field; verifies once the code is complete.
    Q_INVOKABLE void codeEdited();
    Q_INVOKABLE void verifyCode();
    Q_INVOKABLE void createAccount();

    static bool isEmailAddressLike(const QString &text) { return text.trimmed().contains(u'@'); }

Q_SIGNALS:
    void storeChanged();
    void emailSignInChanged();
    void activeChanged();
    void providersChanged();

private:
    // A failure that names an address opens it instead of a message.
    QString failureText(std::exception_ptr failure) override;
    QCoro::Task<> loadProviders(quint64 run);

    QPointer<AuthStore> m_store;
    EmailSignIn *m_emailSignIn = nullptr;
    bool m_active = false;
    // Moves whenever the provider loop must stop (the view left, another store).
    quint64 m_loadRun = 0;
};
