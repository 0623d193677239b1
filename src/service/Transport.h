#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <functional>

class QNetworkAccessManager;

// An HTTP answer, whatever its status.
struct HttpResponse
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
};

// How a built request reaches the service: request, method and body in, the
// answer out. Throws TransportError when no HTTP answer came (no network, a
// time-out, a dropped connection). The request's transferTimeout() is the
// time-out: the longest stretch without progress, after which the call fails
// as timed out. The client has its own; the upload queue supplies another.
using Transport = std::function<QCoro::Task<HttpResponse>(QNetworkRequest request, QByteArray method, QByteArray body)>;

// A transport over the given manager, which must outlive the calls.
Transport networkTransport(QNetworkAccessManager *manager);
