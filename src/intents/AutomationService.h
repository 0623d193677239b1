#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class APIClient;
class BrowserLauncher;
class PeerCredentials;
class UserPresence;

// What every automation object on the bus shares: the service client, the
// web app's address, the browser, and who may call.
struct AutomationContext
{
    APIClient *api = nullptr;
    UserPresence *presence = nullptr; // none: the screen lock is not asked (tests only)
    BrowserLauncher *browser = nullptr;
    QUrl webBase;
    std::shared_ptr<PeerCredentials> peers;
    uint ownUid = 0;
};

// The base of the objects on the bus. Each call is answered later (a delayed
// reply) by a coroutine that first admits the caller: only a peer of this
// user, as the bus daemon reports it, and never while the screen is locked.
class AutomationService : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    AutomationService(std::shared_ptr<const AutomationContext> context, QObject *parent);

    // Throws a refusal unless the caller may be served now.
    static QCoro::Task<> admit(const AutomationContext &context, QDBusConnection bus, QString sender);
    // Throws a refusal while the screen is locked (after a fresh reading).
    static QCoro::Task<> refuseWhileLocked(const AutomationContext &context);

protected:
    using Work = std::function<QCoro::Task<QVariantList>()>;
    // Takes over the reply of the current call and answers it with the
    // work's results, or with an error named for its failure.
    void answerLater(Work work);

    const AutomationContext &context() const { return *m_context; }

private:
    static QCoro::Task<> respond(std::shared_ptr<const AutomationContext> context, QDBusConnection bus,
                                 QDBusMessage request, Work work);

    std::shared_ptr<const AutomationContext> m_context;
};

// The bus error of a failure: its name and the text for the user.
QDBusMessage errorReplyFor(const QDBusMessage &request, std::exception_ptr error);
