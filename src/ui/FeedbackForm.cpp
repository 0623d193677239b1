/*
 * Keeps one message on screen and lets older ones finish sending in the background. renew() swaps
 * in a new model, send() hands the current one to runSend(), and both pass models they are done
 * with to retire(), which deletes one only when it is neither shown nor sending.
 */
#include "ui/FeedbackForm.h"

#include "accounts/AuthStore.h"
#include "service/APIClient.h"
#include "ui/FeedbackModel.h"
#include "uploads/UploadQueue.h"

FeedbackForm::FeedbackForm(QObject *parent) : FeedbackForm(nullptr, parent) {}

FeedbackForm::FeedbackForm(APIClient *api, QObject *parent) : QObject(parent), m_api(api), m_sharedClient(!api)
{
    renew();
}

FeedbackForm::~FeedbackForm() = default;

void FeedbackForm::setUploads(UploadQueue *uploads)
{
    if (uploads == m_uploads)
        return;
    m_uploads = uploads;
    Q_EMIT uploadsChanged();
}

void FeedbackForm::setAuth(AuthStore *auth)
{
    if (auth == m_auth)
        return;
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    if (m_auth) {
        connect(m_auth, &AuthStore::phaseChanged, this, [this] {
            // A phase can change without changing the address, so m_email holds the last one
            // announced for comparison.
            if (email() != m_email) {
                m_email = email();
                Q_EMIT emailChanged();
            }
        });
    }
    m_email = email();
    Q_EMIT authChanged();
    Q_EMIT emailChanged();
}

QString FeedbackForm::email() const
{
    if (!m_auth || m_auth->phase().kind() != AuthStore::PhaseKind::SignedIn || !m_auth->phase().user())
        return {};
    return m_auth->phase().user()->email;
}

void FeedbackForm::renew()
{
    const std::optional<QString> meetingId = m_uploads ? m_uploads->lastRecordingMeetingId() : std::nullopt;
    FeedbackModel *previous = m_model;
    m_model = new FeedbackModel(m_sharedClient ? nullptr : m_api.data(), meetingId, this);
    Q_EMIT modelChanged();
    // Comes after the swap and the signal: retire() spares the current model, and bindings have
    // been told of the new one.
    retire(previous);
}

// A model whose send is under way lives until the send ends.
void FeedbackForm::retire(FeedbackModel *model)
{
    if (model && model != m_model && !model->isSending())
        model->deleteLater();
}

void FeedbackForm::send()
{
    if (m_model && m_model->canSend())
        runSend(m_model);
}

QCoro::Task<> FeedbackForm::runSend(QPointer<FeedbackModel> model)
{
    QPointer<FeedbackForm> self(this);
    const bool accepted = co_await model->send();
    if (!self || !model)
        co_return;
    // Taken before sent() is emitted, since a slot may call renew() and replace m_model.
    const bool onScreen = model == m_model;
    if (accepted)
        Q_EMIT sent(onScreen);
    // Does nothing for the message still on screen; it frees one that renew() had to leave alone
    // while it was sending.
    retire(model);
}

APIClient *FeedbackForm::api() const
{
    return m_sharedClient ? APIClient::shared() : m_api.data();
}
