/*
 * Works out the menu window's state from the stores of the application model. setModel() connects
 * the stores' change signals to update(), which computes every value afresh into locals, compares
 * them with the stored ones and commits them together. One changed() signal therefore covers all
 * the values, and bindings do not see a half-updated mix.
 */
#include "ui/MenuState.h"

#include <QDesktopServices>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QUrl>

#include "accounts/AuthStore.h"
#include "accounts/CalendarStore.h"
#include "app/AppModel.h"
#include "app/Permissions.h"
#include "recording/CallDetector.h"
#include "recording/MeetingRecorder.h"
#include "service/L10n.h"

MenuState::MenuState(QObject *parent) : QObject(parent)
{
    // The waiting-update text is localized, so a new language has to be worked in. L10n is not in
    // m_followed, so this connection outlives a change of model.
    connect(L10n::shared(), &L10n::codeChanged, this, &MenuState::update);
}

AppModel *MenuState::model() const
{
    return m_model.data();
}

// Re-reads on each of the given signals.
template<typename Object, typename... Signals> void MenuState::follow(Object *object, Signals... signalList)
{
    if (!object)
        return;
    (connect(object, signalList, this, &MenuState::update, Qt::UniqueConnection), ...);
    // The list holds QPointers, so a store destroyed in the meantime reads as null when setModel()
    // disconnects.
    m_followed.append(object);
}

// Re-reads on every change of any of the object's properties.
void MenuState::followAll(QObject *object)
{
    if (!object)
        return;
    const QMetaObject *meta = object->metaObject();
    // The slot is looked up by its text signature, which must match the declaration of update();
    // the compiler does not notice a rename.
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("update()"));
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Properties may share a notify signal. The unique connection keeps update() from running
        // several times for one emission.
        if (property.hasNotifySignal())
            connect(object, property.notifySignal(), this, slot, Qt::UniqueConnection);
    }
    m_followed.append(object);
}

void MenuState::setModel(AppModel *model)
{
    if (model == m_model)
        return;
    for (const auto &object : std::as_const(m_followed)) {
        if (object)
            disconnect(object, nullptr, this, nullptr);
    }
    m_followed.clear();
    m_model = model;
    if (model) {
        // The coordinator's prompt, starts under way and detected calls move the
        // update's hold; the recorder only by its state (its clock and levels are
        // none of the window's business here).
        follow(model, &AppModel::promptChanged, &AppModel::recordingsStartingChanged, &AppModel::detectedCallsChanged);
        follow(model->auth(), &AuthStore::phaseChanged);
        follow(model->recorder(), &MeetingRecorder::stateChanged);
        follow(model->permissions(), &Permissions::onboardedChanged);
        follow(model->updater(), &Updater::updateWaitingChanged);
        followAll(model->detector());
    }
    Q_EMIT modelChanged();
    update();
}

void MenuState::update()
{
    AuthStore *auth = m_model ? m_model->auth() : nullptr;
    MeetingRecorder *recorder = m_model ? m_model->recorder() : nullptr;
    Permissions *permissions = m_model ? m_model->permissions() : nullptr;
    Updater *updater = m_model ? m_model->updater() : nullptr;

    const bool recorderActive = recorder && recorder->state() != MeetingRecorder::State::idle;
    // Loading remains for no model, no auth store, a phase other than the two below, and a
    // signed-in phase that carries no user.
    Content content = Content::Loading;
    bool signedIn = false;
    bool active = false;
    if (auth) {
        const AuthStore::Phase &phase = auth->phase();
        if (phase.kind() == AuthStore::PhaseKind::SignedOut) {
            content = Content::SignedOut;
        } else if (phase.kind() == AuthStore::PhaseKind::SignedIn && phase.user()) {
            const User &user = *phase.user();
            signedIn = true;
            active = auth->activeUser().has_value();
            // Access comes before terms, so an unapproved user sees Beta whatever the terms say.
            // Unaccepted terms wait while the recorder is active: the content stays Recording, and
            // Terms comes up once the recorder is idle again.
            if (user.access != User::Access::Approved)
                content = Content::Beta;
            else if (!user.termsAccepted && !recorderActive)
                content = Content::Terms;
            else
                content = Content::Recording;
        }
    }
    const bool setupCard = content == Content::Recording && !recorderActive && permissions && !permissions->onboarded();

    QString updateText;
    // m_model is set whenever updater is, so it needs no check of its own here. A hold other than
    // the three names leaves the text empty, and no row is drawn.
    if (updater && updater->updateWaiting()) {
        const QString hold = m_model->updateHoldName();
        if (hold == QLatin1String("recording"))
            updateText = localized(u"The update installs after the recording.");
        else if (hold == QLatin1String("prompt") || hold == QLatin1String("call"))
            updateText = localized(u"The update installs after the call.");
    }

    const bool canQuit = !recorderActive;
    // The followed signals also fire for changes that alter nothing here, and this keeps them from
    // reaching the bindings. A new field must be added both to this comparison and to the
    // assignments below, or its changes go unseen.
    if (content == m_content && recorderActive == m_recorderActive && setupCard == m_showSetupCard
        && signedIn == m_signedIn && active == m_hasActiveUser && canQuit == m_canQuit
        && updateText == m_updateWaitingText)
        return;
    m_content = content;
    m_recorderActive = recorderActive;
    m_showSetupCard = setupCard;
    m_signedIn = signedIn;
    m_hasActiveUser = active;
    m_canQuit = canQuit;
    m_updateWaitingText = updateText;
    Q_EMIT changed();
}

void MenuState::opened()
{
    // refresh() itself starts nothing while a refresh is under way.
    if (CalendarStore *calendar = m_model ? m_model->calendar() : nullptr)
        calendar->refresh();
}

void MenuState::openWebApp()
{
    if (!m_model)
        return;
    const QUrl url = m_model->webAppURL();
    if (url.isValid())
        QDesktopServices::openUrl(url);
}
