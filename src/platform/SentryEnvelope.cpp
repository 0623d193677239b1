/*
 * Writes and reads envelopes as bytes framed by newlines. build() puts each payload's byte length
 * in its item header, and parse() uses that length to find the payload's end, so even a payload
 * with line breaks comes back whole.
 */
#include "platform/SentryEnvelope.h"

#include <QJsonDocument>
#include <QUuid>

namespace SentryEnvelope {

QByteArray build(const QJsonObject &header, const QList<Item> &items)
{
    // Compact JSON holds no line breaks, so the first newline ends the header.
    QByteArray out = QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';
    for (const Item &item : items) {
        QJsonObject itemHeader{{QStringLiteral("type"), QString::fromLatin1(item.type)},
                               {QStringLiteral("length"), item.payload.size()}};
        if (!item.contentType.isEmpty())
            itemHeader.insert(QStringLiteral("content_type"), QString::fromLatin1(item.contentType));
        if (item.itemCount > 0)
            itemHeader.insert(QStringLiteral("item_count"), item.itemCount);
        out += QJsonDocument(itemHeader).toJson(QJsonDocument::Compact) + '\n' + item.payload + '\n';
    }
    return out;
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

Parsed parse(const QByteArray &envelope)
{
    Parsed parsed;
    qsizetype at = envelope.indexOf('\n');
    if (at < 0)
        return parsed;
    parsed.header = QJsonDocument::fromJson(envelope.left(at)).object();
    ++at;
    while (at < envelope.size()) {
        const qsizetype end = envelope.indexOf('\n', at);
        // An item header without a closing newline leaves ok false, though the items read before
        // it stay in the result.
        if (end < 0)
            return parsed;
        const QJsonObject itemHeader = QJsonDocument::fromJson(envelope.mid(at, end - at)).object();
        at = end + 1;
        const qsizetype length = itemHeader.value(QLatin1String("length")).toInteger(-1);
        // Without a length the payload runs to the next newline, or to the end of the envelope.
        qsizetype payloadEnd = length >= 0 ? at + length : envelope.indexOf('\n', at);
        if (payloadEnd < 0)
            payloadEnd = envelope.size();
        parsed.items.append({itemHeader, envelope.mid(at, payloadEnd - at)});
        at = payloadEnd + 1;
    }
    parsed.ok = !parsed.header.isEmpty();
    return parsed;
}

}
