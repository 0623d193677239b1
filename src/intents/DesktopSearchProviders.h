#pragma once

#include <QDBusArgument>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include "intents/AutomationService.h"

// The meeting notes in the desktop's own search. Both providers search only
// from three characters on, show at most five meetings, and open a meeting's
// page in the web app; a failed search shows no results rather than an error.

// GNOME Shell (org.gnome.Shell.SearchProvider2); the shell finds it through
// digital.ozr.brevanto.search-provider.ini.
class GnomeSearchProvider : public AutomationService
{
    Q_OBJECT
public:
    static inline const QString objectPath = QStringLiteral("/digital/ozr/brevanto/SearchProvider");

    GnomeSearchProvider(std::shared_ptr<const AutomationContext> context, QObject *parent);

public Q_SLOTS:
    QStringList GetInitialResultSet(const QStringList &terms);
    QStringList GetSubsearchResultSet(const QStringList &previousResults, const QStringList &terms);
    QList<QVariantMap> GetResultMetas(const QStringList &identifiers);
    void ActivateResult(const QString &identifier, const QStringList &terms, uint timestamp);
    void LaunchSearch(const QStringList &terms, uint timestamp);
};

// One action KRunner offers on a match: (id, text, icon name).
struct KRunnerAction
{
    QString id;
    QString text;
    QString iconName;
};

// One KRunner match: (id, text, icon name, type, relevance, properties).
struct KRunnerMatch
{
    QString id;
    QString text;
    QString iconName;
    int type = 0;
    double relevance = 0;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const KRunnerAction &action);
const QDBusArgument &operator>>(const QDBusArgument &argument, KRunnerAction &action);
QDBusArgument &operator<<(QDBusArgument &argument, const KRunnerMatch &match);
const QDBusArgument &operator>>(const QDBusArgument &argument, KRunnerMatch &match);

Q_DECLARE_METATYPE(KRunnerAction)
Q_DECLARE_METATYPE(KRunnerMatch)

// KRunner and the Plasma search (org.kde.krunner1); KRunner finds it through
// digital.ozr.brevanto.krunner.desktop.
class KRunnerRunner : public AutomationService
{
    Q_OBJECT
public:
    static inline const QString objectPath = QStringLiteral("/digital/ozr/brevanto/KRunner");
    // KRunner's "possible match".
    static constexpr int possibleMatch = 30;

    KRunnerRunner(std::shared_ptr<const AutomationContext> context, QObject *parent);

public Q_SLOTS:
    QList<KRunnerAction> Actions();
    QList<KRunnerMatch> Match(const QString &query);
    void Run(const QString &matchId, const QString &actionId);
    void Teardown();
};

// The text a desktop search asks about, or none when it is too short or too
// long to send to the service.
std::optional<QString> desktopSearchText(const QStringList &terms);
