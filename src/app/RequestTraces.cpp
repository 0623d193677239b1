/*
 * Traces HTTP requests and reports a sampled share of them as transactions. begin() draws the
 * sampling decision and the ids, gives requests to the app's own API host the headers that link
 * the service's trace, and hands sampled ones an end callback. Calling it with the HTTP status
 * leads to sendTransaction(), which builds the JSON and passes one envelope to the transport. The
 * trace and span ids made in begin() must stay the same through to that envelope, or the two sides
 * no longer join.
 */
#include "app/RequestTraces.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>

#include "BuildConfig.h"
#include "platform/ReportScrubber.h"
#include "platform/SentryEnvelope.h"
#include "platform/SentryTransport.h"
#include "service/AppConfig.h"

namespace {

// Seconds since the epoch with the milliseconds as a fraction: 1500 ms gives 1.5.
double nowSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// 16 lower-case hex digits, as span ids are written.
QString newSpanId()
{
    return SentryEnvelope::newId().left(16);
}

// The span status the reporter knows for an HTTP answer (0: none came).
QString spanStatus(int status)
{
    if (status == 0)
        return QStringLiteral("unknown_error");
    // Redirects and 304 count as success too, since only 400 and above are errors here.
    if (status < 400)
        return QStringLiteral("ok");
    switch (status) {
    case 401:
        return QStringLiteral("unauthenticated");
    case 403:
        return QStringLiteral("permission_denied");
    case 404:
        return QStringLiteral("not_found");
    case 429:
        return QStringLiteral("resource_exhausted");
    default:
        break;
    }
    // Codes without a name of their own fall into two groups: 418 gives invalid_argument, 503
    // gives internal_error.
    return status < 500 ? QStringLiteral("invalid_argument") : QStringLiteral("internal_error");
}

// At most six significant digits and no trailing zeros, so 0.25 reads "0.25" and 1.0 reads "1".
// The baggage and the envelope header both use this text and so agree on the rate.
QString rateText(double rate)
{
    return QString::number(rate, 'g', 6);
}

}

RequestTraces::Options RequestTraces::optionsFor(const SentryDsn &dsn, const QString &release)
{
    Options options;
    options.dsn = dsn;
    options.release = release;
    // Taken in encoded form because begin() compares it with the encoded host of each request; an
    // international host name would not match if the two forms differed.
    options.propagationHost = AppConfig::apiBaseURL().host(QUrl::FullyEncoded);
    return options;
}

RequestTraces::RequestTraces(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_transport(new SentryTransport(
          m_options.dsn, QStringLiteral("brevanto-linux/%1").arg(QString::fromLatin1(BuildConfig::version)),
          m_options.network, this))
{
    // generateDouble() gives values from 0 up to but not including 1. With the strict comparison
    // in begin(), a rate of 0 samples nothing and a rate of 1 samples everything.
    if (!m_options.random)
        m_options.random = [] { return QRandomGenerator::global()->generateDouble(); };
}

RequestTraces::~RequestTraces()
{
    // Clears the global tracer only if it is still this one, so destroying a replaced tracer does
    // not switch off its successor.
    if (RequestTracer::instance() == this)
        RequestTracer::setInstance(nullptr);
}

RequestTracer::Span RequestTraces::begin(const QByteArray &method, const QUrl &url)
{
    const bool sampled = m_options.random() < m_options.sampleRate;
    const QString traceId = SentryEnvelope::newId();
    const QString spanId = newSpanId();
    Span span;
    // The headers go to the configured API host alone, so other servers do not receive the ids or
    // the release. The check for an empty host matters because an address without a host would
    // otherwise match an unset one.
    if (!m_options.propagationHost.isEmpty() && url.host(QUrl::FullyEncoded) == m_options.propagationHost) {
        const QString flag = sampled ? QStringLiteral("1") : QStringLiteral("0");
        // Sent for unsampled requests as well, with the flag 0, which tells the service about the
        // decision made here. The form is trace id, span id and flag joined by hyphens.
        span.headers.append({"sentry-trace", (traceId + u'-' + spanId + u'-' + flag).toLatin1()});
        // Release and environment are percent-encoded because commas separate the entries and the
        // header must stay Latin-1; "app@1+2" becomes "app%401%2B2".
        const QStringList baggage{
            QStringLiteral("sentry-trace_id=") + traceId,
            QStringLiteral("sentry-public_key=") + m_options.dsn.publicKey,
            QStringLiteral("sentry-release=") + QString::fromLatin1(QUrl::toPercentEncoding(m_options.release)),
            QStringLiteral("sentry-environment=") + QString::fromLatin1(QUrl::toPercentEncoding(m_options.environment)),
            QStringLiteral("sentry-sample_rate=") + rateText(m_options.sampleRate),
            QStringLiteral("sentry-sampled=") + (sampled ? QStringLiteral("true") : QStringLiteral("false")),
        };
        span.headers.append({"baggage", baggage.join(u',').toLatin1()});
    }
    // Only a sampled request gets an end callback, so the others cost no report. The start time is
    // taken here and carried in the closure, and the guarded pointer turns a late answer into
    // nothing once the tracer is gone.
    if (sampled) {
        const double start = nowSeconds();
        QPointer<RequestTraces> self(this);
        span.end = [self, method, url, traceId, spanId, start](int status) {
            if (self)
                self->sendTransaction(method, url, traceId, spanId, start, status);
        };
    }
    return span;
}

void RequestTraces::sendTransaction(const QByteArray &method, const QUrl &url, const QString &traceId,
                                    const QString &spanId, double start, int status)
{
    // Read before the JSON is built, so that work does not count towards the request's duration.
    const double end = nowSeconds();
    // Neither the query nor the fragment of the address leaves the machine.
    const QString address = ReportScrubber::address(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment));
    const QString name = QString::fromLatin1(method) + u' ' + url.path();
    const QString spanState = spanStatus(status);
    QJsonObject data{{QStringLiteral("http.request.method"), QString::fromLatin1(method)},
                     {QStringLiteral("url"), address}};
    // Status 0 means that no answer came; the code is then left out of the data and the span state
    // reads unknown_error.
    if (status != 0)
        data.insert(QStringLiteral("http.response.status_code"), status);
    // The request is the span the service's own trace hangs from (its id went
    // out in "sentry-trace"); the transaction around it is the app's side.
    const QString rootSpanId = newSpanId();
    const QJsonObject requestSpan{{QStringLiteral("trace_id"), traceId},
                                  {QStringLiteral("span_id"), spanId},
                                  {QStringLiteral("parent_span_id"), rootSpanId},
                                  {QStringLiteral("op"), QStringLiteral("http.client")},
                                  {QStringLiteral("description"), QString::fromLatin1(method) + u' ' + address},
                                  {QStringLiteral("status"), spanState},
                                  {QStringLiteral("start_timestamp"), start},
                                  {QStringLiteral("timestamp"), end},
                                  {QStringLiteral("data"), data}};
    // The same id goes into the transaction and into the envelope header, which have to name one
    // event.
    const QString eventId = SentryEnvelope::newId();
    // The transaction takes the request's start, end and state, since it wraps exactly that one
    // request. Its trace context carries rootSpanId, the id the request span names as its parent;
    // that link nests the one inside the other.
    const QJsonObject transaction{
        {QStringLiteral("type"), QStringLiteral("transaction")},
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("release"), m_options.release},
        {QStringLiteral("environment"), m_options.environment},
        {QStringLiteral("transaction"), name},
        {QStringLiteral("transaction_info"), QJsonObject{{QStringLiteral("source"), QStringLiteral("url")}}},
        {QStringLiteral("start_timestamp"), start},
        {QStringLiteral("timestamp"), end},
        {QStringLiteral("tags"), QJsonObject{{QStringLiteral("service"), QStringLiteral("macos")}}},
        {QStringLiteral("contexts"),
         QJsonObject{{QStringLiteral("trace"), QJsonObject{{QStringLiteral("trace_id"), traceId},
                                                           {QStringLiteral("span_id"), rootSpanId},
                                                           {QStringLiteral("op"), QStringLiteral("http.client")},
                                                           {QStringLiteral("status"), spanState}}}}},
        {QStringLiteral("spans"), QJsonArray{requestSpan}},
    };
    // Repeats the sampling context that begin() put in the baggage. "sampled" can be a fixed
    // "true" because only the callback of a sampled request leads here.
    const QJsonObject header{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("sent_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("dsn"), m_options.dsn.raw},
        {QStringLiteral("trace"), QJsonObject{{QStringLiteral("trace_id"), traceId},
                                              {QStringLiteral("public_key"), m_options.dsn.publicKey},
                                              {QStringLiteral("release"), m_options.release},
                                              {QStringLiteral("environment"), m_options.environment},
                                              {QStringLiteral("sample_rate"), rateText(m_options.sampleRate)},
                                              {QStringLiteral("sampled"), QStringLiteral("true")}}}};
    m_transport->send(SentryEnvelope::build(
        header, {{"transaction", QJsonDocument(transaction).toJson(QJsonDocument::Compact), "application/json", 0}}));
}
