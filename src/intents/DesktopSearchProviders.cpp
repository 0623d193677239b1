/*
 * Answers searches from GNOME Shell and KRunner over D-Bus by turning them into meeting-note
 * queries. Apart from KRunner's Actions and Teardown, the slots copy their arguments into a
 * coroutine, hand it to answerLater and return a placeholder at once; the coroutine's QVariantList
 * holds the real reply. Text goes through desktopSearchText and findQuietly, and opening goes
 * through openQuietly, so both desktops share the same limits and failure handling. Identifiers
 * given out as results come back in later calls, which read the meetings again because nothing is
 * stored here in between.
 */
#include "intents/DesktopSearchProviders.h"

#include <QDBusMetaType>
#include <QLoggingCategory>

#include "intents/MeetingNoteQuery.h"
#include "intents/MeetingNotesSearch.h"
#include "intents/WebAppLink.h"
#include "krunneradaptor.h"
#include "searchprovideradaptor.h"
#include "intents/IntentsLog.h"
#include "platform/BrowserLauncher.h"

namespace {

// Fewer characters find too much to be of use, and each keystroke would ask the service.
constexpr int minimumSearchLength = 3;
const QString noteIcon = QStringLiteral("x-office-document");

// A search that fails shows nothing; the reason goes to the log.
QCoro::Task<QList<MeetingNoteEntity>> findQuietly(const AutomationContext &c, QString text)
{
    // The query is a local of this coroutine, so it stays alive across the co_await that works
    // with its members.
    try {
        MeetingNoteQuery query(*c.api, c.webBase, *c.browser);
        co_return co_await query.entitiesMatching(std::move(text));
    } catch (const std::exception &error) {
        qCInfo(lcAutomation) << "a desktop search found nothing:" << error.what();
    }
    co_return {};
}

QCoro::Task<> openQuietly(const AutomationContext &c, QString identifier)
{
    // A meeting that is gone or a browser that does not start ends here, so the desktop still gets
    // a normal, empty reply.
    try {
        MeetingNoteQuery query(*c.api, c.webBase, *c.browser);
        co_await query.open(std::move(identifier));
    } catch (const std::exception &error) {
        qCInfo(lcAutomation) << "a meeting from the desktop search did not open:" << error.what();
    }
}

}

std::optional<QString> desktopSearchText(const QStringList &terms)
{
    // Joining before measuring applies the limits to the whole text: "a" and "b" become "a b",
    // which has 3 characters and passes, while "ab" alone does not. Runs of whitespace shrink to
    // one space first, so padding does not count.
    const QString text = terms.join(u' ').simplified();
    // The upper limit is the one MeetingNotesSearch::search enforces, so a text accepted here does
    // not fail there with queryTooLong.
    if (text.size() < minimumSearchLength || text.size() > MeetingNotesSearch::maxQueryLength)
        return std::nullopt;
    return text;
}

// ---- GNOME Shell ----------------------------------------------------------------------------

GnomeSearchProvider::GnomeSearchProvider(std::shared_ptr<const AutomationContext> context, QObject *parent)
    : AutomationService(std::move(context), parent)
{
    // The metas travel inside a QVariant, and QtDBus can only marshal this list type once it is
    // registered.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    new SearchProvider2Adaptor(this);
}

QStringList GnomeSearchProvider::GetInitialResultSet(const QStringList &terms)
{
    const AutomationContext &c = context();
    // The terms are copied because the slot returns before the coroutine finishes; c refers to the
    // shared context, not to a member of this provider. Captures live in the lambda object rather
    // than in the coroutine's frame, so the Work must be kept until its task is done.
    answerLater([&c, terms]() -> QCoro::Task<QVariantList> {
        QStringList ids;
        if (const std::optional<QString> text = desktopSearchText(terms)) {
            const QList<MeetingNoteEntity> found = co_await findQuietly(c, *text);
            for (const MeetingNoteEntity &note : found)
                ids.append(note.id);
        }
        // Each element of the outer list is one reply argument, so the ids go out together as a
        // single string list, empty when the text was refused or nothing was found.
        co_return QVariantList{ids};
    });
    return {};
}

QStringList GnomeSearchProvider::GetSubsearchResultSet(const QStringList &, const QStringList &terms)
{
    // The service ranks anew for the longer text; narrowing the earlier five would lose better matches.
    return GetInitialResultSet(terms);
}

QList<QVariantMap> GnomeSearchProvider::GetResultMetas(const QStringList &identifiers)
{
    const AutomationContext &c = context();
    answerLater([&c, identifiers]() -> QCoro::Task<QVariantList> {
        QList<QVariantMap> metas;
        try {
            MeetingNoteQuery query(*c.api, c.webBase, *c.browser);
            // MeetingNotesSearch::notes refuses a list longer than maxIdentifiers, so a longer one
            // is cut to its first 20 instead of losing every result.
            const QList<MeetingNoteEntity> notes =
                co_await query.entities(identifiers.mid(0, MeetingNotesSearch::maxIdentifiers));
            for (const MeetingNoteEntity &note : notes) {
                // Identifiers that no longer resolve are left out, so the list can be shorter than
                // the one asked for and positions need not match; the id ties each map to its
                // result.
                metas.append({{QStringLiteral("id"), note.id},
                              {QStringLiteral("name"), note.name},
                              {QStringLiteral("description"), note.subtitle()},
                              {QStringLiteral("gicon"), noteIcon}});
            }
        } catch (const std::exception &error) {
            qCInfo(lcAutomation) << "the desktop search's results could not be read:" << error.what();
        }
        co_return QVariantList{QVariant::fromValue(metas)};
    });
    return {};
}

void GnomeSearchProvider::ActivateResult(const QString &identifier, const QStringList &, uint)
{
    const AutomationContext &c = context();
    // The empty list makes a reply without arguments, sent once the attempt to open has ended.
    answerLater([&c, identifier]() -> QCoro::Task<QVariantList> {
        co_await openQuietly(c, identifier);
        co_return QVariantList{};
    });
}

void GnomeSearchProvider::LaunchSearch(const QStringList &, uint)
{
    // The web app's start page: it has the full search.
    const AutomationContext &c = context();
    answerLater([&c]() -> QCoro::Task<QVariantList> {
        // When no start page can be formed from the web base, nothing is opened and the call is
        // still answered.
        if (const std::optional<QUrl> start = WebAppLink::startPage(c.webBase))
            c.browser->open(*start);
        co_return QVariantList{};
    });
}

// ---- KRunner --------------------------------------------------------------------------------

QDBusArgument &operator<<(QDBusArgument &argument, const KRunnerAction &action)
{
    // The order of the fields fixes the D-Bus signature, here (sss), and operator>> has to read
    // them in the same order.
    argument.beginStructure();
    argument << action.id << action.text << action.iconName;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, KRunnerAction &action)
{
    argument.beginStructure();
    argument >> action.id >> action.text >> action.iconName;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const KRunnerMatch &match)
{
    // The signature is (sssida{sv}); changing a field's type or place changes what KRunner
    // receives.
    argument.beginStructure();
    argument << match.id << match.text << match.iconName << match.type << match.relevance << match.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, KRunnerMatch &match)
{
    argument.beginStructure();
    argument >> match.id >> match.text >> match.iconName >> match.type >> match.relevance >> match.properties;
    argument.endStructure();
    return argument;
}

KRunnerRunner::KRunnerRunner(std::shared_ptr<const AutomationContext> context, QObject *parent)
    : AutomationService(std::move(context), parent)
{
    // Actions and matches are sent as lists of structures, so both the structures and their lists
    // must be known to QtDBus.
    qDBusRegisterMetaType<KRunnerAction>();
    qDBusRegisterMetaType<KRunnerMatch>();
    qDBusRegisterMetaType<QList<KRunnerAction>>();
    qDBusRegisterMetaType<QList<KRunnerMatch>>();
    new Krunner1Adaptor(this);
}

QList<KRunnerAction> KRunnerRunner::Actions()
{
    // Running a match opens it; there is nothing else to offer.
    return {};
}

QList<KRunnerMatch> KRunnerRunner::Match(const QString &query)
{
    const AutomationContext &c = context();
    answerLater([&c, query]() -> QCoro::Task<QVariantList> {
        QList<KRunnerMatch> matches;
        // The whole query counts as one term and so meets the same length limits as the GNOME
        // search.
        if (const std::optional<QString> text = desktopSearchText({query})) {
            const QList<MeetingNoteEntity> found = co_await findQuietly(c, *text);
            for (qsizetype i = 0; i < found.size(); ++i) {
                // At most five notes arrive, so the relevance falls from 1.0 for the first through
                // 0.9 to 0.6 for the fifth and stays positive.
                const MeetingNoteEntity &note = found[i];
                // The service's order is its ranking.
                matches.append({note.id,
                                note.name,
                                noteIcon,
                                possibleMatch,
                                1.0 - 0.1 * double(i),
                                {{QStringLiteral("subtext"), note.subtitle()}}});
            }
        }
        co_return QVariantList{QVariant::fromValue(matches)};
    });
    return {};
}

void KRunnerRunner::Run(const QString &matchId, const QString &)
{
    const AutomationContext &c = context();
    answerLater([&c, matchId]() -> QCoro::Task<QVariantList> {
        co_await openQuietly(c, matchId);
        co_return QVariantList{};
    });
}

// No state is kept between matches, so there is nothing to release.
void KRunnerRunner::Teardown() {}
