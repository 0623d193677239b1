#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The envelope form of the reporter protocol: a JSON header line, then items,
// each a JSON item header line and its payload.
namespace SentryEnvelope {

struct Item
{
    QByteArray type;        // "event", "log"
    QByteArray payload;     // one JSON document, without line breaks
    QByteArray contentType; // "application/json", "application/vnd.sentry.items.log+json"
    int itemCount = 0;      // for item lists such as logs; 0: left out
};

QByteArray build(const QJsonObject &header, const QList<Item> &items);

// A new id in the protocol's form: 32 lower-case hex digits.
QString newId();

// Splits an envelope into its header and items; for tests and the stand-in.
struct Parsed
{
    QJsonObject header;
    QList<QPair<QJsonObject, QByteArray>> items;
    bool ok = false;
};
Parsed parse(const QByteArray &envelope);

}
