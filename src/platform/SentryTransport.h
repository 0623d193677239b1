#pragma once

#include <QObject>
#include <functional>

#include "platform/SentryDsn.h"

class QNetworkAccessManager;

// Posts envelopes to the reporter's endpoint. Lives on the main thread; send()
// may be called from any thread and hops there.
class SentryTransport : public QObject
{
    Q_OBJECT
public:
    SentryTransport(SentryDsn dsn, QString clientName, QNetworkAccessManager *network = nullptr,
                    QObject *parent = nullptr);

    const SentryDsn &dsn() const { return m_dsn; }

    // `done` runs on the main thread with whether the endpoint took it (2xx).
    void send(QByteArray envelope, std::function<void(bool accepted)> done = {});

    // How an envelope fared: taken, refused for good (a 4xx answer other than
    // "too many requests" or "request timeout": sending it again cannot
    // help), or not delivered now (no network, a 5xx, a timeout).
    enum class Delivery { accepted, refused, failed };
    void deliver(QByteArray envelope, std::function<void(Delivery)> done);

Q_SIGNALS:
    void finished(bool accepted);

private:
    void post(const QByteArray &envelope, std::function<void(Delivery)> done);

    SentryDsn m_dsn;
    QString m_clientName;
    QNetworkAccessManager *m_network;
};
