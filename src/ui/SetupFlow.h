#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "accounts/AuthStore.h"
#include "app/AppModel.h"
#include "service/CalendarRecords.h"

// The steps of the setup window and how it moves through them: which steps
// are listed, where the flow starts, the moves of its buttons, the moves the
// sign-in makes by itself, and finishing (which marks onboarding as done).
// It also gives the pages what they show of the stores. Main thread only.
class SetupFlow : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(Step step READ step NOTIFY changed)
    // The listed steps, in order (each a Step).
    Q_PROPERTY(QVariantList steps READ stepList NOTIFY changed)
    // The current step's place in the list; 0 while it is not listed.
    Q_PROPERTY(int position READ position NOTIFY changed)
    Q_PROPERTY(bool hasBack READ hasBack NOTIFY changed)
    // The account page: "loading", "signedOut", "beta", "terms" or "signedIn".
    Q_PROPERTY(QString account READ account NOTIFY changed)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY changed)
    Q_PROPERTY(bool hasActiveUser READ hasActiveUser NOTIFY changed)
    // The microphone is allowed and the meeting audio was asked for.
    Q_PROPERTY(bool permissionsDone READ permissionsDone NOTIFY changed)
    Q_PROPERTY(bool calendarLoaded READ calendarLoaded NOTIFY changed)
    Q_PROPERTY(bool calendarConnected READ calendarConnected NOTIFY changed)
    // "Sign out" on the account page: not while signing out or while a recording runs or is paused.
    Q_PROPERTY(bool canSignOut READ canSignOut NOTIFY changed)

public:
    enum class Step { Welcome, Account, Permissions, Calendar, Meetings, Done };
    Q_ENUM(Step)

    // What the flow reads of the stores.
    struct Inputs
    {
        AuthStore::PhaseKind phase = AuthStore::PhaseKind::Loading;
        bool hasActiveUser = false;
        bool onboarded = false;
        std::optional<CalendarProviders> providers;
        qsizetype connections = 0;
    };

    explicit SetupFlow(QObject *parent = nullptr);

    // The calendar step is listed while current, while the providers are not
    // loaded, when one is offered, or when a calendar is connected.
    static QList<Step> stepsFor(Step current, const Inputs &inputs);
    static Step initialStep(const Inputs &inputs);

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);

    Step step() const { return m_step; }
    QList<Step> steps() const { return stepsFor(m_step, inputs()); }
    QVariantList stepList() const;
    int position() const;
    bool hasBack() const;
    QString account() const;
    QString userEmail() const;
    bool hasActiveUser() const { return inputs().hasActiveUser; }
    bool permissionsDone() const;
    bool calendarLoaded() const { return inputs().providers.has_value(); }
    bool calendarConnected() const { return inputs().connections > 0; }
    bool canSignOut() const;

    // The flow came on screen: back to the initial step.
    Q_INVOKABLE void start();
    // -1 for "Back", +1 for the primary buttons; nothing when the current step
    // is not listed or the move leaves the list.
    Q_INVOKABLE void move(int by);
    // "Start using Brevanto": onboarding is done; the host closes the window on finished().
    Q_INVOKABLE void finish();
    Q_INVOKABLE void signOut();
    // The current page came on screen: the permissions page re-reads the
    // permissions, the calendar page starts a refresh of the calendars.
    Q_INVOKABLE void pageShown();

Q_SIGNALS:
    void modelChanged();
    void changed();
    void finished();

private:
    Inputs inputs() const;
    void setStep(Step step);
    void storesChanged();
    void sessionChanged();

    QPointer<AppModel> m_model;
    Step m_step = Step::Welcome;
    bool m_signingOut = false;
    // What the sign-in rules compare with, to react to changes only.
    std::optional<User> m_lastActiveUser;
    bool m_wasSignedIn = false;
};
