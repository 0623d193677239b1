/*
 * Runs the work behind a bus call and sends its result later. answerLater() takes the connection
 * and the message while the slot is still active and starts respond(), which checks the peer and
 * the screen, awaits the work, checks the screen again and sends one reply. Whatever is thrown on
 * the way goes through errorReplyFor(), which picks the bus error name by the exception's type.
 */
#include "intents/AutomationService.h"

#include <QDBusConnectionInterface>
#include <QLoggingCategory>

#include "intents/AutomationFailure.h"
#include "intents/IntentsLog.h"
#include "intents/PeerCredentials.h"
#include "platform/ScreenLock.h"
#include "platform/UserPresence.h"
#include "service/APIError.h"
#include "service/L10n.h"
#include "service/ServiceJson.h"
#include "service/TransportError.h"

AutomationService::AutomationService(std::shared_ptr<const AutomationContext> context, QObject *parent)
    : QObject(parent), m_context(std::move(context))
{}

QCoro::Task<> AutomationService::admit(const AutomationContext &context, QDBusConnection bus, QString sender)
{
    const std::optional<uint> uid = co_await context.peers->unixUser(bus, sender);
    // A peer whose user can't be found out is refused like one of another user.
    if (!uid || *uid != context.ownUid) {
        qCWarning(lcAutomation) << "refused a call from a peer of another user:" << sender;
        throw AutomationFailure(AutomationFailure::Kind::refused,
                                localized(u"Brevanto answers only programs of the user who runs it."));
    }
    co_await refuseWhileLocked(context);
}

QCoro::Task<> AutomationService::refuseWhileLocked(const AutomationContext &context)
{
    if (!context.presence)
        co_return;
    // The reading may wait, and a QPointer turns null if the presence object is deleted meanwhile.
    const QPointer<UserPresence> presence(context.presence);
    const bool locked = co_await ScreenLock::lockedNow(presence);
    if (locked)
        throw AutomationFailure(AutomationFailure::Kind::refused,
                                localized(u"Unlock your screen to use Brevanto from other programs."));
}

void AutomationService::answerLater(Work work)
{
    // Must happen during the slot call: it stops QtDBus from sending the slot's empty return value
    // as the answer.
    setDelayedReply(true);
    respond(m_context, connection(), message(), std::move(work));
}

// The parameters are taken by value so that they live in the coroutine's frame. The slot may have
// returned already, and the work's captures and the context they refer to must last until the
// reply.
QCoro::Task<> AutomationService::respond(std::shared_ptr<const AutomationContext> context, QDBusConnection bus,
                                         QDBusMessage request, Work work)
{
    QDBusMessage reply;
    try {
        co_await admit(*context, bus, request.service());
        const QVariantList results = co_await work();
        // The work may have waited on the service for a while: a screen
        // locked meanwhile gets no meeting content either.
        co_await refuseWhileLocked(*context);
        reply = request.createReply(results);
    } catch (...) {
        reply = errorReplyFor(request, std::current_exception());
    }
    bus.send(reply);
}

QDBusMessage errorReplyFor(const QDBusMessage &request, std::exception_ptr error)
{
    const QString prefix = QStringLiteral("digital.ozr.brevanto.Automation.Error.");
    QString name = prefix + QStringLiteral("Failed");
    try {
        std::rethrow_exception(error);
    } catch (const AutomationFailure &failure) {
        // Refusals and bad arguments get the standard D-Bus names; other kinds get the prefix and
        // their own name, so accountChanged ends in AccountChanged.
        if (failure.kind() == AutomationFailure::Kind::refused)
            name = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
        else if (failure.kind() == AutomationFailure::Kind::invalidInput)
            name = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
        else
            name = prefix + QString::fromLatin1(AutomationFailure::kindName(failure.kind()));
    } catch (const APIError &apiError) {
        name = prefix
               + (apiError.code() == QLatin1String("signed_out") ? QStringLiteral("SignedOut")
                                                                 : QStringLiteral("ServiceError"));
    } catch (const TransportError &) {
        name = prefix + QStringLiteral("NoConnection");
    } catch (const DecodeError &) {
        name = prefix + QStringLiteral("BadAnswer");
    } catch (...) {}
    return request.createErrorReply(name, describeFailure(error));
}
