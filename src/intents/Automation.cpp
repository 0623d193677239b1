/*
 * Answers D-Bus calls about the signed-in user's account, action items and meeting notes. Each
 * slot hands answerLater() a coroutine and returns an empty placeholder; AutomationService checks
 * the caller, runs the coroutine and sends its QVariantList as the reply's out arguments, or turns
 * an exception into an error reply. Entities are flattened into variant maps on the way out.
 * registerOn() exports the adaptor and the two search providers that the constructor makes.
 */
#include "intents/Automation.h"

#include <QDBusMetaType>
#include <unistd.h>

#include "intents/AccountScope.h"
#include "intents/ActionItemIntents.h"
#include "intents/ActionItemQuery.h"
#include "intents/AutomationFailure.h"
#include "intents/DesktopSearchProviders.h"
#include "intents/MeetingNoteQuery.h"
#include "intents/PeerCredentials.h"
#include "intents/WebAppLink.h"
#include "automationadaptor.h"
#include "platform/BrowserLauncher.h"
#include "platform/ScreenLock.h"
#include "service/APIClient.h"
#include "service/L10n.h"

namespace {

// The result keeps the exact type QList<QVariantMap>, which the constructor registers with QtDBus;
// the slots wrap it with QVariant::fromValue() so that it travels as one array of maps.
template<typename Entity> QList<QVariantMap> mapsOf(const QList<Entity> &entities)
{
    QList<QVariantMap> maps;
    for (const Entity &entity : entities)
        maps.append(entity.toVariantMap());
    return maps;
}

QVariantList one(const QVariant &value)
{
    return {value};
}

// (Built outside the coroutines: g++ 12 mishandles a braced list in one.)
QVariantList two(const QVariant &first, const QVariant &second)
{
    return {first, second};
}

// The values are positional, so their order has to follow AutomationContext. The last one is the
// user id that admit() compares with the caller's.
AutomationContext appContext(APIClient *api, UserPresence *presence)
{
    return {api,
            presence ? presence : ScreenLock::desktopReading(),
            BrowserLauncher::system(),
            WebAppLink::configuredBase(),
            PeerCredentials::busDaemon(),
            uint(::getuid())};
}

}

// Throws at the first key it can't use, before the caller gets any update, so changes are taken
// together or not at all. Keys come in the map's sorted order, completed before dueDate before
// title. An empty map gives an update with nothing set.
ActionItemUpdate actionItemUpdateFrom(const QVariantMap &changes)
{
    ActionItemUpdate update;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const QVariant &value = it.value();
        // The type has to match exactly, without conversion: a completed sent as the string "true"
        // skips all three branches and is refused below by its key.
        if (it.key() == QLatin1String("title") && value.typeId() == QMetaType::QString) {
            update.title = value.toString();
        } else if (it.key() == QLatin1String("completed") && value.typeId() == QMetaType::Bool) {
            update.isCompleted = value.toBool();
        } else if (it.key() == QLatin1String("dueDate") && value.typeId() == QMetaType::QString) {
            // "2026-03-05" gives year 2026, month 3 and day 5. A day the calendar lacks, such as
            // 2026-02-30, is refused before the three fields are set.
            const QDate day = QDate::fromString(value.toString(), QStringLiteral("yyyy-MM-dd"));
            if (!day.isValid())
                throw AutomationFailure(AutomationFailure::Kind::invalidInput,
                                        localized(u"Give the due day as YYYY-MM-DD, for example 2026-03-05."));
            update.dueYear = day.year();
            update.dueMonth = day.month();
            update.dueDay = day.day();
        } else {
            throw AutomationFailure(AutomationFailure::Kind::invalidInput,
                                    localized(u"Brevanto cannot change \"%1\" of an action item.").arg(it.key()));
        }
    }
    return update;
}

Automation::Automation(APIClient *api, UserPresence *presence, QObject *parent)
    : Automation(appContext(api, presence), parent)
{}

// The base class gets a copy because the body still needs the argument, which it moves into a
// second context shared by the two search providers. The adaptor is owned by this object as its
// parent, so its pointer isn't kept.
Automation::Automation(AutomationContext context, QObject *parent)
    : AutomationService(std::make_shared<const AutomationContext>(context), parent)
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    new AutomationAdaptor(this);
    const auto shared = std::make_shared<const AutomationContext>(std::move(context));
    m_gnome = new GnomeSearchProvider(shared, this);
    m_krunner = new KRunnerRunner(shared, this);
}

Automation::~Automation() = default;

// ExportAdaptors puts only the adaptors' interfaces on the bus, so callers reach the slots here
// through AutomationAdaptor. The chain stops at the first path that can't be registered and leaves
// earlier ones registered.
bool Automation::registerOn(QDBusConnection &bus)
{
    return bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors)
           && bus.registerObject(GnomeSearchProvider::objectPath, m_gnome, QDBusConnection::ExportAdaptors)
           && bus.registerObject(KRunnerRunner::objectPath, m_krunner, QDBusConnection::ExportAdaptors);
}

QVariantMap Automation::Account()
{
    const AutomationContext &c = context();
    // The context can be captured by reference because respond() holds a shared pointer to it
    // until the reply is sent. The other slots copy their arguments into the lambda, since the
    // slot may return before the work is done.
    answerLater([&c]() -> QCoro::Task<QVariantList> {
        const AccountScope account = co_await AccountScope::confirm(*c.api);
        const MeetingNotesFolderEntity folder(account.userId());
        QVariantMap map = folder.account.toVariantMap();
        map.insert(QStringLiteral("folder"), folder.id);
        map.insert(QStringLiteral("folderName"), folder.name);
        co_return one(map);
    });
    return {};
}

QList<QVariantMap> Automation::ResolveAccounts(const QStringList &ids)
{
    const AutomationContext &c = context();
    answerLater([&c, ids]() -> QCoro::Task<QVariantList> {
        MeetingNoteQuery query(*c.api, c.webBase, *c.browser);
        const auto found = co_await query.accounts(ids);
        co_return one(QVariant::fromValue(mapsOf(found)));
    });
    return {};
}

QList<QVariantMap> Automation::ResolveNoteFolders(const QStringList &ids)
{
    const AutomationContext &c = context();
    answerLater([&c, ids]() -> QCoro::Task<QVariantList> {
        MeetingNoteQuery query(*c.api, c.webBase, *c.browser);
        const auto found = co_await query.folders(ids);
        co_return one(QVariant::fromValue(mapsOf(found)));
    });
    return {};
}

QVariantMap Automation::ActionItemList()
{
    const AutomationContext &c = context();
    answerLater([&c]() -> QCoro::Task<QVariantList> {
        ActionItemQuery query(*c.api, c.webBase);
        const ActionItemsListEntity list = co_await query.list();
        co_return one(list.toVariantMap());
    });
    return {};
}

QList<QVariantMap> Automation::ActionItems(const QString &status)
{
    const AutomationContext &c = context();
    answerLater([&c, status]() -> QCoro::Task<QVariantList> {
        // Checked inside the coroutine so that the exception reaches respond() and becomes an
        // InvalidArgs reply. A caller that admit() refuses never gets this far.
        if (status != QLatin1String("open") && status != QLatin1String("done") && status != QLatin1String("all"))
            throw AutomationFailure(AutomationFailure::Kind::invalidInput,
                                    localized(u"Ask for \"open\", \"done\" or \"all\" action items."));
        ActionItemQuery query(*c.api, c.webBase);
        const auto found = co_await query.listed(status);
        co_return one(QVariant::fromValue(mapsOf(found)));
    });
    return {};
}

QList<QVariantMap> Automation::FindActionItems(const QStringList &ids)
{
    const AutomationContext &c = context();
    answerLater([&c, ids]() -> QCoro::Task<QVariantList> {
        ActionItemQuery query(*c.api, c.webBase);
        const auto found = co_await query.entities(ids);
        co_return one(QVariant::fromValue(mapsOf(found)));
    });
    return {};
}

QList<QVariantMap> Automation::MatchActionItems(const QString &text)
{
    const AutomationContext &c = context();
    answerLater([&c, text]() -> QCoro::Task<QVariantList> {
        ActionItemQuery query(*c.api, c.webBase);
        const auto found = co_await query.entitiesMatching(text);
        co_return one(QVariant::fromValue(mapsOf(found)));
    });
    return {};
}

QVariantMap Automation::UpdateActionItem(const QString &id, const QVariantMap &changes)
{
    const AutomationContext &c = context();
    answerLater([&c, id, changes]() -> QCoro::Task<QVariantList> {
        // Read before the intents object is asked for anything, so unusable changes end the call
        // with the item untouched.
        const ActionItemUpdate update = actionItemUpdateFrom(changes);
        ActionItemIntents intents(*c.api, c.webBase, *c.browser);
        const ActionItemEntity changed = co_await intents.update(id, update);
        co_return one(changed.toVariantMap());
    });
    return {};
}

void Automation::OpenActionItem(const QString &id)
{
    const AutomationContext &c = context();
    answerLater([&c, id]() -> QCoro::Task<QVariantList> {
        ActionItemIntents intents(*c.api, c.webBase, *c.browser);
        co_await intents.open(id);
        // An empty list gives a reply without arguments, which tells the caller that open() ended
        // without throwing.
        co_return QVariantList{};
    });
}

// The unnamed reference is the summary out argument. It is left alone because the reply comes
// later, with the summary as the second value from two().
QList<QVariantMap> Automation::SearchMeetingNotes(const QString &text, QString &)
{
    const AutomationContext &c = context();
    answerLater([&c, text]() -> QCoro::Task<QVariantList> {
        MeetingNoteQuery query(*c.api, c.webBase, *c.browser);
        const auto found = co_await query.entitiesMatching(text);
        co_return two(QVariant::fromValue(mapsOf(found)), MeetingNoteQuery::foundText(found.size()));
    });
    return {};
}

QList<QVariantMap> Automation::MeetingNotes(const QStringList &ids)
{
    const AutomationContext &c = context();
    answerLater([&c, ids]() -> QCoro::Task<QVariantList> {
        MeetingNoteQuery query(*c.api, c.webBase, *c.browser);
        const auto found = co_await query.entities(ids);
        co_return one(QVariant::fromValue(mapsOf(found)));
    });
    return {};
}

void Automation::OpenMeetingNotes(const QString &id)
{
    const AutomationContext &c = context();
    answerLater([&c, id]() -> QCoro::Task<QVariantList> {
        MeetingNoteQuery query(*c.api, c.webBase, *c.browser);
        co_await query.open(id);
        co_return QVariantList{};
    });
}
