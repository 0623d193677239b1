#pragma once

#include "service/ServiceJson.h"

// One page of a list; absent nextCursor means the last page.
template<typename T> struct Paginated
{
    QList<T> items;
    std::optional<QString> nextCursor;

    static Paginated fromJson(const QJsonValue &json, DateForm dates = DateForm::Service)
    {
        const JsonReader r(json, "Paginated", dates);
        return {r.list<T>("items"), r.optionalString("nextCursor")};
    }
};
