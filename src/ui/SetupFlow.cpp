/*
 * Drives the setup window as a small state machine over one current step. The step list is never
 * stored: it is computed from the step and a snapshot of the stores, so it can grow or shrink
 * while the window is open. Buttons move by place in that list, whereas sign-in changes set the
 * step directly through sessionChanged(). Nearly all properties share the changed() signal, which
 * is why store changes are simply passed on as that signal.
 */
#include "ui/SetupFlow.h"

#include <QCoro/QCoroTask>

#include "app/AppModel.h"

SetupFlow::SetupFlow(QObject *parent) : QObject(parent) {}

QList<SetupFlow::Step> SetupFlow::stepsFor(Step current, const Inputs &inputs)
{
    const bool offered = inputs.providers && (inputs.providers->microsoft || inputs.providers->google);
    // Keeping the current step listed stops the calendar page from vanishing under the user when
    // the providers arrive and none is offered. From Permissions, with no offer and no connection,
    // the list has five entries and moving on leads straight to Meetings.
    const bool calendar = current == Step::Calendar || !inputs.providers || offered || inputs.connections > 0;
    QList<Step> steps{Step::Welcome, Step::Account, Step::Permissions};
    if (calendar)
        steps.append(Step::Calendar);
    steps.append({Step::Meetings, Step::Done});
    return steps;
}

SetupFlow::Step SetupFlow::initialStep(const Inputs &inputs)
{
    // Signed in without an active user still needs the account page. Otherwise a user who finished
    // onboarding before skips the welcome page.
    if (inputs.phase == AuthStore::PhaseKind::SignedIn)
        return inputs.hasActiveUser ? Step::Permissions : Step::Account;
    return inputs.onboarded ? Step::Account : Step::Welcome;
}

SetupFlow::Inputs SetupFlow::inputs() const
{
    Inputs in;
    // Without a model the defaults stand: loading, not onboarded, providers unknown. The calendar
    // step is therefore listed.
    if (!m_model)
        return in;
    in.phase = m_model->auth()->phaseKind();
    in.hasActiveUser = m_model->auth()->activeUser().has_value();
    in.onboarded = m_model->permissions()->onboarded();
    in.providers = m_model->calendar()->providers();
    in.connections = m_model->calendar()->connections().size();
    return in;
}

void SetupFlow::setModel(AppModel *model)
{
    if (m_model == model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        auto *auth = m_model->auth();
        auto *calendar = m_model->calendar();
        auto *permissions = m_model->permissions();
        // Both baselines are taken before connecting, so that a session which already exists is
        // not mistaken for a fresh sign-in at the next phase change.
        m_lastActiveUser = auth->activeUser();
        m_wasSignedIn = auth->phaseKind() == AuthStore::PhaseKind::SignedIn;
        connect(auth, &AuthStore::phaseChanged, this, &SetupFlow::sessionChanged);
        connect(calendar, &CalendarStore::providersChanged, this, &SetupFlow::storesChanged);
        connect(calendar, &CalendarStore::connectionsChanged, this, &SetupFlow::storesChanged);
        connect(permissions, &Permissions::microphoneChanged, this, &SetupFlow::storesChanged);
        connect(permissions, &Permissions::systemAudioChanged, this, &SetupFlow::storesChanged);
        connect(permissions, &Permissions::onboardedChanged, this, &SetupFlow::storesChanged);
        connect(m_model->recorder(), &MeetingRecorder::stateChanged, this, &SetupFlow::storesChanged);
        // Model and flow go together; the stores go with the model.
        connect(m_model, &QObject::destroyed, this, &SetupFlow::storesChanged);
    }
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

void SetupFlow::storesChanged()
{
    Q_EMIT changed();
}

void SetupFlow::sessionChanged()
{
    if (!m_model)
        return;
    AuthStore *auth = m_model->auth();
    // A user who became active (or changed) moves on from the account page.
    const std::optional<User> active = auth->activeUser();
    // Recorded on any page, but it moves the flow only from the account page; a user who changes
    // while on Meetings stays there.
    if (active != m_lastActiveUser) {
        m_lastActiveUser = active;
        if (active && m_step == Step::Account)
            setStep(Step::Permissions);
    }
    // Signed out (or loading again) anywhere in the app: back to signing in.
    const bool signedIn = auth->phaseKind() == AuthStore::PhaseKind::SignedIn;
    // Comes after the rule above, so losing the session has the last word. The welcome page is
    // exempt because it needs no account.
    if (signedIn != m_wasSignedIn) {
        m_wasSignedIn = signedIn;
        if (!signedIn && m_step != Step::Welcome)
            setStep(Step::Account);
    }
    // Sent even if the step stayed, since the account state and email can change within one step.
    Q_EMIT changed();
}

QVariantList SetupFlow::stepList() const
{
    QVariantList list;
    for (Step s : steps())
        list.append(int(s));
    return list;
}

int SetupFlow::position() const
{
    const qsizetype at = steps().indexOf(m_step);
    return at < 0 ? 0 : int(at);
}

bool SetupFlow::hasBack() const
{
    return m_step != Step::Welcome && m_step != Step::Account;
}

QString SetupFlow::account() const
{
    if (!m_model)
        return QStringLiteral("loading");
    const AuthStore::Phase &phase = m_model->auth()->phase();
    switch (phase.kind()) {
    case AuthStore::PhaseKind::Loading:
        return QStringLiteral("loading");
    case AuthStore::PhaseKind::SignedOut:
        return QStringLiteral("signedOut");
    case AuthStore::PhaseKind::SignedIn:
        break;
    }
    // Only the signed-in phase gets this far, and the code relies on it carrying a user. Access is
    // tested before terms: someone with neither sees "beta".
    const User &user = *phase.user();
    if (user.access != User::Access::Approved)
        return QStringLiteral("beta");
    return user.termsAccepted ? QStringLiteral("signedIn") : QStringLiteral("terms");
}

QString SetupFlow::userEmail() const
{
    if (!m_model)
        return {};
    const std::optional<User> &user = m_model->auth()->phase().user();
    return user ? user->email : QString();
}

bool SetupFlow::permissionsDone() const
{
    if (!m_model)
        return false;
    const Permissions *p = m_model->permissions();
    // The two differ on purpose: the microphone must be granted, but for system audio any answer
    // will do, a refusal included.
    return p->microphone() == Permissions::Status::granted && p->systemAudio() != Permissions::Status::notAsked;
}

bool SetupFlow::canSignOut() const
{
    return m_model && !m_signingOut && m_model->recorder()->state() == MeetingRecorder::State::idle;
}

void SetupFlow::start()
{
    setStep(initialStep(inputs()));
}

void SetupFlow::move(int by)
{
    // The list is taken once so that index and target belong together. With six steps, +1 from
    // Done gives 6 and is ignored, as is -1 from Welcome.
    const QList<Step> list = steps();
    const qsizetype at = list.indexOf(m_step);
    if (at < 0)
        return;
    const qsizetype to = at + by;
    if (to < 0 || to >= list.size())
        return;
    setStep(list[to]);
}

void SetupFlow::finish()
{
    // Stored before finished() is sent, so a host reacting to the signal already finds onboarding
    // done.
    if (m_model)
        m_model->permissions()->setOnboarded(true);
    Q_EMIT finished();
}

void SetupFlow::signOut()
{
    if (!canSignOut())
        return;
    // Set before the call starts, which makes canSignOut() false and turns a second press into a
    // no-op.
    m_signingOut = true;
    Q_EMIT changed();
    // The pointers are parameters, not captures: parameters are kept in the coroutine's frame,
    // while the lambda object is gone once this statement ends. The guarded pointer then tells
    // whether the flow outlived the wait.
    [](QPointer<SetupFlow> self, QPointer<AuthStore> auth) -> QCoro::Task<> {
        QCoro::Task<> signingOut = auth->signOut();
        co_await std::move(signingOut);
        if (!self)
            co_return;
        self->m_signingOut = false;
        Q_EMIT self->changed();
    }(this, m_model->auth());
}

void SetupFlow::pageShown()
{
    if (!m_model)
        return;
    // Results come back through the store signals connected in setModel(), so nothing is awaited
    // here.
    if (m_step == Step::Permissions)
        m_model->permissions()->refresh();
    else if (m_step == Step::Calendar)
        m_model->calendar()->refresh();
}

void SetupFlow::setStep(Step step)
{
    if (m_step == step)
        return;
    m_step = step;
    Q_EMIT changed();
}
