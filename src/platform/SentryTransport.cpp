/*
 * Posts an envelope over HTTP and sorts the answer into accepted, refused or failed. Both send()
 * and deliver() lead to post(), which runs on the thread this object lives on. The outcome goes to
 * the caller's callback first and then out through the finished signal.
 */
#include "platform/SentryTransport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

// A manager made here is a child and goes with this object; one passed in is not taken over.
SentryTransport::SentryTransport(SentryDsn dsn, QString clientName, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_dsn(std::move(dsn)), m_clientName(std::move(clientName)),
      m_network(network ? network : new QNetworkAccessManager(this))
{}

void SentryTransport::send(QByteArray envelope, std::function<void(bool)> done)
{
    deliver(std::move(envelope), [done = std::move(done)](Delivery delivery) {
        if (done)
            done(delivery == Delivery::accepted);
    });
}

void SentryTransport::deliver(QByteArray envelope, std::function<void(Delivery)> done)
{
    if (QThread::currentThread() == thread()) {
        post(envelope, std::move(done));
        return;
    }
    // With this object as the context, a call still queued when the transport is destroyed is
    // dropped, and done never runs.
    QMetaObject::invokeMethod(
        this,
        [this, envelope = std::move(envelope), done = std::move(done)]() mutable { post(envelope, std::move(done)); },
        Qt::QueuedConnection);
}

void SentryTransport::post(const QByteArray &envelope, std::function<void(Delivery)> done)
{
    QNetworkRequest request(m_dsn.envelopeUrl);
    // The endpoint is fixed: never follow it elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(30000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth", QStringLiteral("Sentry sentry_version=7, sentry_client=%1, sentry_key=%2")
                                              .arg(m_clientName, m_dsn.publicKey)
                                              .toUtf8());
    QNetworkReply *reply = m_network->post(request, envelope);
    connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        reply->deleteLater();
        // Without an HTTP answer the attribute is invalid and status is 0, which ends as failed.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool accepted = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        // So 404 is refused, while 429, 503 and a 302 that was not followed are failed.
        const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
        if (done)
            done(accepted ? Delivery::accepted : refused ? Delivery::refused : Delivery::failed);
        Q_EMIT finished(accepted);
    });
}
