#pragma once

#include "service/Endpoint.h"

// The bodiless calls of the account and calendar stores, as endpoints.
namespace ServiceCalls {

inline Endpoint call(QByteArray method, QString path, bool auth = true)
{
    Endpoint endpoint;
    endpoint.method = std::move(method);
    endpoint.path = std::move(path);
    endpoint.auth = auth;
    return endpoint;
}

inline Endpoint get(QString path, bool auth = true)
{
    return call("GET", std::move(path), auth);
}

}
