#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "platform/SentryDsn.h"
#include "service/RequestTracer.h"

class QNetworkAccessManager;
class SentryTransport;

// The reporter's traces of the service's requests. A share of the requests
// (sampleRate) is sampled: each becomes a transaction sent to the reporter's
// endpoint, its request a span of it. Every request to the service's own host
// carries the trace ("sentry-trace" and "baggage", sampled or not), so the
// service can join it; no other host is told anything. Spans lose the query of
// their address. Lives on the main thread.
class RequestTraces final : public QObject, public RequestTracer
{
    Q_OBJECT
public:
    static constexpr double defaultSampleRate = 0.2;

    struct Options
    {
        SentryDsn dsn;
        QString release;
        QString environment = QStringLiteral("production");
        double sampleRate = defaultSampleRate;
        // The one host the trace headers go to, percent-encoded; empty: none.
        QString propagationHost;
        // In [0, 1); the process's generator when empty.
        std::function<double()> random;
        QNetworkAccessManager *network = nullptr;
    };

    // The traces of the app: the service's host from apiBaseURL().
    static Options optionsFor(const SentryDsn &dsn, const QString &release);

    explicit RequestTraces(Options options, QObject *parent = nullptr);
    ~RequestTraces() override;

    Span begin(const QByteArray &method, const QUrl &url) override;

private:
    void sendTransaction(const QByteArray &method, const QUrl &url, const QString &traceId, const QString &spanId,
                         double start, int status);

    Options m_options;
    SentryTransport *m_transport;
};
