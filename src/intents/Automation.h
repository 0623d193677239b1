#pragma once

#include <QDBusConnection>
#include <QList>
#include <QVariantMap>

#include "intents/AutomationService.h"

class GnomeSearchProvider;
class KRunnerRunner;

// The running app's automation on the session bus: the signed-in user's
// action items and meeting notes for scripts (digital.ozr.brevanto.Automation,
// see digital.ozr.brevanto.Automation.xml) and for the desktop's search
// (GNOME Shell and KRunner). The app claims the bus name, then calls
// registerOn(). Every call is answered later by a coroutine on the main
// thread; nothing is kept between calls.
class Automation : public AutomationService
{
    Q_OBJECT
public:
    static inline const QString objectPath = QStringLiteral("/digital/ozr/brevanto/Automation");
    static inline const QString interfaceName = QStringLiteral("digital.ozr.brevanto.Automation");

    // The app's own: the web app's configured address, the desktop's browser,
    // the bus daemon's credentials. `presence` tells a locked screen (none:
    // a reading of the desktop's own).
    explicit Automation(APIClient *api, UserPresence *presence = nullptr, QObject *parent = nullptr);
    explicit Automation(AutomationContext context, QObject *parent = nullptr);
    ~Automation() override;

    // Exports this object and the search providers. False when a path is taken.
    bool registerOn(QDBusConnection &bus);

public Q_SLOTS:
    QVariantMap Account();
    QList<QVariantMap> ResolveAccounts(const QStringList &ids);
    QList<QVariantMap> ResolveNoteFolders(const QStringList &ids);
    QVariantMap ActionItemList();
    QList<QVariantMap> ActionItems(const QString &status);
    QList<QVariantMap> FindActionItems(const QStringList &ids);
    QList<QVariantMap> MatchActionItems(const QString &text);
    QVariantMap UpdateActionItem(const QString &id, const QVariantMap &changes);
    void OpenActionItem(const QString &id);
    QList<QVariantMap> SearchMeetingNotes(const QString &text, QString &summary);
    QList<QVariantMap> MeetingNotes(const QStringList &ids);
    void OpenMeetingNotes(const QString &id);

private:
    GnomeSearchProvider *m_gnome;
    KRunnerRunner *m_krunner;
};

struct ActionItemUpdate;
// The update a bus caller asked for: "title" (s), "dueDate" (s, YYYY-MM-DD),
// "completed" (b). Throws invalidInput for anything else.
ActionItemUpdate actionItemUpdateFrom(const QVariantMap &changes);
