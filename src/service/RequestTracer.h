#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <functional>

#include "service/Transport.h"

// Traces of the service's requests. The crash reporter installs a tracer when
// it runs; without one requests go out untouched. Each traced request asks the
// tracer before it is sent (the headers it gives go along, so the service can
// join the trace) and tells it how the request ended.
class RequestTracer
{
public:
    struct Span
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        // The answer's status, or 0 when no answer came. May be empty.
        std::function<void(int status)> end;
    };

    virtual ~RequestTracer() = default;
    virtual Span begin(const QByteArray &method, const QUrl &url) = 0;

    // The installed tracer, or null. Any thread.
    static RequestTracer *instance();
    // The caller keeps the tracer alive while installed; nullptr removes it.
    static void setInstance(RequestTracer *tracer);
};

// The transport with every request traced by the installed tracer.
Transport tracedTransport(Transport inner);
