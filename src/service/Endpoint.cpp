/*
 * Builds the encoded parts of a service call: the JSON body, the path and the query string. Paths
 * and queries are percent-encoded piece by piece before the separators go in, so a separator
 * inside a value stays data. Input must therefore be unencoded, since a "%" becomes "%25".
 */
#include "service/Endpoint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <stdexcept>

Endpoint Endpoint::json(QByteArray method, QString path, const QJsonValue &body, bool auth)
{
    Endpoint endpoint;
    endpoint.method = std::move(method);
    endpoint.path = std::move(path);
    endpoint.auth = auth;
    endpoint.contentType = QByteArrayLiteral("application/json");
    if (body.isObject()) {
        endpoint.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    } else if (body.isArray()) {
        endpoint.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // QJsonDocument holds only an object or an array, so a bare value travels inside an array
        // and loses the brackets again: true becomes [true], then true.
        const QByteArray wrapped = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact);
        endpoint.body = wrapped.mid(1, wrapped.size() - 2);
    }
    return endpoint;
}

QString Endpoint::pathSegment(QStringView segment)
{
    // Percent-encoding leaves dots as they are, so "." and ".." would still act as path steps;
    // they are refused here, while "a/b" becomes "a%2Fb".
    if (segment.isEmpty() || segment == u"." || segment == u"..")
        throw std::invalid_argument("not a path segment: \"" + segment.toString().toStdString() + "\"");
    // Everything but the unreserved characters, "/" included.
    return QString::fromLatin1(QUrl::toPercentEncoding(segment.toString()));
}

QString Endpoint::pathWith(std::initializer_list<QStringView> segments)
{
    QString path;
    for (QStringView segment : segments) {
        path.append(u'/');
        path.append(pathSegment(segment));
    }
    return path;
}

QByteArray Endpoint::encodedQuery() const
{
    // Stricter than the URL rules need: "+" would read as a space to most
    // servers, and "&", "=", "#" would split the item.
    QByteArray encoded;
    for (const auto &[name, value] : query) {
        // Each item adds at least "=", so only the first finds this empty: ("q", "a+b") and ("n",
        // "") give "q=a%2Bb&n=".
        if (!encoded.isEmpty())
            encoded.append('&');
        encoded.append(QUrl::toPercentEncoding(name));
        encoded.append('=');
        encoded.append(QUrl::toPercentEncoding(value));
    }
    return encoded;
}
