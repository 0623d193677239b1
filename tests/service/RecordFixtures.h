#pragma once

#include "service/ServiceJson.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

// Small helpers for tables of record answers: a valid object, and the same
// object with one member changed or removed.

inline QJsonObject obj(const char *json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json));
    EXPECT_TRUE(doc.isObject()) << json;
    return doc.object();
}

inline QJsonValue val(const char *json)
{
    return parseJson(QByteArray(json));
}

inline QJsonObject with(QJsonObject o, const char *key, const QJsonValue &value)
{
    o.insert(QLatin1StringView(key), value);
    return o;
}

inline QJsonObject without(QJsonObject o, const char *key)
{
    o.remove(QLatin1StringView(key));
    return o;
}

inline QDateTime utc(const char *iso)
{
    auto d = QDateTime::fromString(QLatin1StringView(iso), Qt::ISODateWithMs);
    EXPECT_TRUE(d.isValid()) << iso;
    return d.toUTC();
}

// Runs decode and returns the DecodeError's message, or "" when it succeeded.
template<typename F> QString decodeFailure(F &&decode)
{
    try {
        decode();
    } catch (const DecodeError &e) {
        return e.message();
    }
    return {};
}
