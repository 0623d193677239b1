/*
 * Wraps a transport so that each request looks up the installed tracer, takes its headers along
 * and reports the answer's status, or 0 when the send throws, while the exception still reaches
 * the caller.
 */
#include "service/RequestTracer.h"

#include <atomic>

namespace {

std::atomic<RequestTracer *> installed{nullptr};

// A free coroutine with by-value parameters, so everything it needs stays in its own frame even if
// the calling lambda is destroyed while the request is pending.
QCoro::Task<HttpResponse> tracedSend(Transport inner, QNetworkRequest request, QByteArray method, QByteArray body)
{
    RequestTracer *tracer = RequestTracer::instance();
    if (!tracer)
        co_return co_await inner(std::move(request), std::move(method), std::move(body));
    const RequestTracer::Span span = tracer->begin(method, request.url());
    for (const auto &[name, value] : span.headers)
        request.setRawHeader(name, value);
    HttpResponse answer;
    try {
        answer = co_await inner(std::move(request), std::move(method), std::move(body));
    } catch (...) {
        if (span.end)
            span.end(0);
        throw;
    }
    if (span.end)
        span.end(answer.status);
    co_return answer;
}

}

RequestTracer *RequestTracer::instance()
{
    return installed.load();
}

void RequestTracer::setInstance(RequestTracer *tracer)
{
    installed.store(tracer);
}

Transport tracedTransport(Transport inner)
{
    return [inner = std::move(inner)](QNetworkRequest request, QByteArray method, QByteArray body) {
        return tracedSend(inner, std::move(request), std::move(method), std::move(body));
    };
}
