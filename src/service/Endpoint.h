#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <initializer_list>
#include <optional>

// One call of the web service, described as a value; the client turns it into
// a request against the configured base address.
struct Endpoint
{
    QByteArray method = "GET";
    // Below the base address, starting with "/v1/", already percent-encoded:
    // literal paths as they stand, anything variable through pathWith().
    QString path;
    // Sent in this order; names and values are encoded by the client
    // (a "+" goes out as %2B, a space as %20).
    QList<QPair<QString, QString>> query;
    std::optional<QByteArray> body;
    std::optional<QByteArray> contentType;
    // Needs the bearer token; false only for sign-in, refresh and logout.
    bool auth = true;
    double timeoutSeconds = 60;

    // A call with a JSON body (sent as application/json).
    static Endpoint json(QByteArray method, QString path, const QJsonValue &body, bool auth = true);

    // "/" followed by each segment percent-encoded, so that an id can never
    // reach another resource: pathWith({u"v1", u"action-items", id}).
    // Throws std::invalid_argument for an empty, "." or ".." segment, which no
    // URL can carry as one segment of its own.
    static QString pathWith(std::initializer_list<QStringView> segments);
    static QString pathSegment(QStringView segment);

    // The query as sent, without "?"; empty when there are no items.
    QByteArray encodedQuery() const;
};
