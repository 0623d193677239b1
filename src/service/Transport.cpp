#include "service/Transport.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "service/TransportError.h"

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

namespace {

TransportError::Kind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return TransportError::Kind::hostNotFound;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return TransportError::Kind::timedOut;
    case QNetworkReply::OperationCanceledError:
        return TransportError::Kind::cancelled;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return TransportError::Kind::connectionLost;
    case QNetworkReply::SslHandshakeFailedError:
        return TransportError::Kind::secureConnectionFailed;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return TransportError::Kind::cannotConnect;
    default:
        return TransportError::Kind::badServerResponse;
    }
}

// Errors that mean the exchange itself broke, even when a status line had
// already arrived (the body is then cut short).
bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

QCoro::Task<HttpResponse> send(QPointer<QNetworkAccessManager> manager, QNetworkRequest request, QByteArray method,
                               QByteArray body)
{
    if (!manager)
        throw TransportError(TransportError::Kind::cancelled, QStringLiteral("no network access"));

    // Qt's own transfer time-out ends a call as "cancelled"; this one says
    // "timed out", and restarts on every sign of progress.
    const int idleLimit = request.transferTimeout();
    request.setTransferTimeout(0);
    // A redirect is an answer: following it could carry the request's tokens
    // and body to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        method == "GET" && body.isEmpty() ? manager->get(request) : manager->sendCustomRequest(request, method, body),
        [](QNetworkReply *r) { r->deleteLater(); });

    bool timedOut = false;
    QTimer idle;
    idle.setSingleShot(true);
    if (idleLimit > 0) {
        idle.setInterval(idleLimit);
        QObject::connect(&idle, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
            timedOut = true;
            r->abort();
        });
        auto progress = [&idle] { idle.start(); };
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &idle, progress);
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &idle, progress);
        idle.start();
    }

    co_await reply.get();
    idle.stop();

    if (timedOut)
        throw TransportError(TransportError::Kind::timedOut,
                             QStringLiteral("no answer within %1 s").arg(idleLimit / 1000.0));
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt also sets an error for 4xx and 5xx answers; those are answers all the
    // same, and their status comes from the status line alone.
    if (status.isValid() && !isConnectionFailure(error))
        co_return HttpResponse{status.toInt(), reply->rawHeaderPairs(), reply->readAll()};
    if (error == QNetworkReply::NoError)
        throw TransportError(TransportError::Kind::badServerResponse, QStringLiteral("not an HTTP answer"));
    throw TransportError(kindOf(error), reply->errorString());
}

}

Transport networkTransport(QNetworkAccessManager *manager)
{
    QPointer<QNetworkAccessManager> guarded(manager);
    return [guarded](QNetworkRequest request, QByteArray method, QByteArray body) {
        return send(guarded, std::move(request), std::move(method), std::move(body));
    };
}
