#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "accounts/AuthStore.h"
#include "uploads/UploadQueue.h"
#include "ui/FeedbackModel.h"
#include <QCoro/QCoroTask>

class APIClient;

// What the feedback window holds: the message being written (a new one each
// time the window comes on screen, offering the last recording's meeting),
// the signed-in user's address for the reply line, and the sends. A send
// that succeeds after the window has moved on to a newer message reports
// that it no longer belongs to what is on screen, so the window stays open
// with the newer text. Main thread only.
class FeedbackForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(UploadQueue *uploads READ uploads WRITE setUploads NOTIFY uploadsChanged)
    Q_PROPERTY(AuthStore *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(FeedbackModel *model READ model NOTIFY modelChanged)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)

public:
    // The process's client.
    explicit FeedbackForm(QObject *parent = nullptr);
    FeedbackForm(APIClient *api, QObject *parent);
    ~FeedbackForm() override;

    UploadQueue *uploads() const { return m_uploads; }
    void setUploads(UploadQueue *uploads);
    AuthStore *auth() const { return m_auth; }
    void setAuth(AuthStore *auth);
    FeedbackModel *model() const { return m_model; }
    // Empty unless someone is signed in.
    QString email() const;

    // A fresh message: empty, kind "problem", nothing attached.
    Q_INVOKABLE void renew();
    // Sends the message on screen; ends in sent() or in the model's `failed`.
    Q_INVOKABLE void send();

Q_SIGNALS:
    void uploadsChanged();
    void authChanged();
    void modelChanged();
    void emailChanged();
    // The service accepted a message. `onScreen`: it is still the one the
    // window shows (false when the window has since started a new one).
    void sent(bool onScreen);

private:
    QCoro::Task<> runSend(QPointer<FeedbackModel> model);
    void retire(FeedbackModel *model);

    // The client given at construction; none given: the process's own.
    APIClient *api() const;
    QPointer<APIClient> m_api;
    bool m_sharedClient;
    QPointer<UploadQueue> m_uploads;
    QPointer<AuthStore> m_auth;
    QPointer<FeedbackModel> m_model;
    QString m_email;
};
