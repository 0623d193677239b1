/*
 * Turns a recording's record into its JSON manifest and back. toJson() and fromJson() mirror each
 * other member by member, so a field added to one must be added to the other under the same key.
 * Reading is all or nothing: a single bad member rejects the whole manifest. save() writes the
 * toJson() result into the folder named by idText(), and the two date helpers convert between
 * QDateTime and the stored seconds.
 */
#include "uploads/LocalRecording.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <cmath>

#include "platform/AtomicFile.h"

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr qint64 referenceDateMs = 978307200000LL;

// Reads one member: absent or null gives nothing, a value of the wrong type fails.
struct Reader
{
    const QJsonObject &json;
    // Turns false at the first bad member and is never set back, so fromJson() can read many
    // members in a row and test once at the end.
    bool ok = true;

    QJsonValue member(const char *key) const { return json.value(QLatin1String(key)); }

    QString string(const char *key)
    {
        const QJsonValue v = member(key);
        // A missing member is undefined, which is no string either, so required members fail here
        // as well.
        if (!v.isString())
            ok = false;
        return v.toString();
    }
    std::optional<QString> optionalString(const char *key)
    {
        const QJsonValue v = member(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString()) {
            ok = false;
            return std::nullopt;
        }
        return v.toString();
    }
    bool boolean(const char *key)
    {
        const QJsonValue v = member(key);
        if (!v.isBool())
            ok = false;
        return v.toBool();
    }
    std::optional<bool> optionalBool(const char *key)
    {
        const QJsonValue v = member(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isBool()) {
            ok = false;
            return std::nullopt;
        }
        return v.toBool();
    }
    std::optional<qint64> optionalInteger(const char *key)
    {
        const QJsonValue v = member(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        // Doubles hold every whole number exactly up to 2^53, about 9.007e15; the 9.0e15 limit
        // stays below that, so the cast to qint64 loses nothing.
        const double d = v.toDouble(std::nan(""));
        // An integer field holds a whole number that fits; 12.5 or 1e300 is not one.
        if (!v.isDouble() || std::trunc(d) != d || std::abs(d) > 9.0e15) {
            ok = false;
            return std::nullopt;
        }
        return qint64(d);
    }
};

}

QString LocalRecording::manifestName()
{
    return QStringLiteral("manifest.json");
}

QString LocalRecording::chunkKey(int take, int seq)
{
    return QString::number(take) + u':' + QString::number(seq);
}

QString LocalRecording::idText(const QUuid &id)
{
    // QUuid writes lower-case hex digits, hence toUpper(). Folder names and the manifest's id both
    // come from here, so changing the spelling would miss existing folders on a case-sensitive
    // file system.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> LocalRecording::parseCanonicalId(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // Writing the id out again and comparing catches every other spelling, such as lower-case
    // digits. The all-zero id is refused too, as it counts as null.
    if (id.isNull() || idText(id) != text)
        return std::nullopt;
    return id;
}

double LocalRecording::secondsSinceReferenceDate(const QDateTime &time)
{
    // Half a second past the reference date gives 0.5; earlier times come out negative.
    return double(time.toMSecsSinceEpoch() - referenceDateMs) / 1000.0;
}

QDateTime LocalRecording::fromSecondsSinceReferenceDate(double seconds)
{
    // Beyond a few million years the milliseconds no longer fit: no date.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        return {};
    // Rounding matters because the product can land just under a whole millisecond: 1.005 * 1000.0
    // is 1004.9999999999999, which a plain cast would cut to 1004. At the 1e14 limit the result is
    // about 1e17 ms, well within qint64.
    return QDateTime::fromMSecsSinceEpoch(referenceDateMs + qint64(std::llround(seconds * 1000.0)), QTimeZone::utc());
}

QJsonObject LocalRecording::toJson() const
{
    QJsonObject json;
    json.insert(u"id", idText(id));
    json.insert(u"userId", userId);
    json.insert(u"title", title);
    json.insert(u"titleSource", titleSource);
    json.insert(u"language", language);
    if (calendarEventId)
        json.insert(u"calendarEventId", *calendarEventId);
    if (channels)
        json.insert(u"channels", *channels);
    json.insert(u"createdAt", secondsSinceReferenceDate(createdAt));
    if (meetingId)
        json.insert(u"meetingId", *meetingId);
    json.insert(u"finished", finished);
    if (durationMs)
        json.insert(u"durationMs", double(*durationMs));
    // QSet has no fixed order, so the same keys may be listed differently from one save to the
    // next.
    QJsonArray keys;
    for (const QString &key : uploaded)
        keys.append(key);
    json.insert(u"uploaded", keys);
    if (failure)
        json.insert(u"failure", *failure);
    // An optional flag is written whenever it is set, even to false, so unset and false stay
    // distinct after reading back.
    if (meetingDeleted)
        json.insert(u"meetingDeleted", *meetingDeleted);
    if (keepServiceMeeting)
        json.insert(u"keepServiceMeeting", *keepServiceMeeting);
    if (discarded)
        json.insert(u"discarded", *discarded);
    return json;
}

std::optional<LocalRecording> LocalRecording::fromJson(const QJsonObject &json)
{
    Reader r{json};
    LocalRecording rec;
    // Ids were written upper-case, but any spelling of a UUID reads as that UUID.
    const QString idString = r.string("id");
    rec.id = QUuid::fromString(idString);
    // Text that is no UUID parses to the null id, so this also covers a missing or misspelled id.
    if (rec.id.isNull())
        return std::nullopt;
    rec.userId = r.string("userId");
    rec.title = r.string("title");
    rec.titleSource = r.string("titleSource");
    rec.language = r.string("language");
    rec.calendarEventId = r.optionalString("calendarEventId");
    rec.channels = r.optionalString("channels");
    const QJsonValue created = json.value(u"createdAt");
    if (!created.isDouble() || !std::isfinite(created.toDouble()))
        return std::nullopt;
    rec.createdAt = fromSecondsSinceReferenceDate(created.toDouble());
    if (!rec.createdAt.isValid())
        return std::nullopt;
    rec.meetingId = r.optionalString("meetingId");
    rec.finished = r.boolean("finished");
    rec.durationMs = r.optionalInteger("durationMs");
    const QJsonValue uploaded = json.value(u"uploaded");
    if (!uploaded.isArray())
        return std::nullopt;
    const QJsonArray keys = uploaded.toArray();
    rec.uploaded.reserve(keys.size());
    for (const QJsonValue &key : keys) {
        if (!key.isString())
            return std::nullopt;
        // Duplicate keys collapse in the set; their "take:seq" form is not checked here.
        rec.uploaded.insert(key.toString());
    }
    rec.failure = r.optionalString("failure");
    rec.meetingDeleted = r.optionalBool("meetingDeleted");
    rec.keepServiceMeeting = r.optionalBool("keepServiceMeeting");
    rec.discarded = r.optionalBool("discarded");
    // Judges all members read through the Reader at once; the id, date and key list need checks of
    // their own above.
    if (!r.ok)
        return std::nullopt;
    return rec;
}

// AtomicFile::replace() reports success as 0, turned into true here. The caller must handle false,
// since nothing is retried or logged.
bool LocalRecording::save(const QString &root) const
{
    // Meeting titles are private: a new manifest is the owner's alone.
    return AtomicFile::replace(root + u'/' + idText(id) + u'/' + manifestName(),
                               QJsonDocument(toJson()).toJson(QJsonDocument::Compact), 0600)
           == 0;
}
