/*
 * Turns the bytes of an answer into a JSON value, and JSON values into strings, whole numbers,
 * booleans and dates, throwing DecodeError on a mismatch. The value decoders throw with an empty
 * path. As the exception travels outwards, list codecs prepend an index and field readers a key
 * and their record name, so the final message shows the whole route. Dates of either form are read
 * into a QDateTime in UTC.
 */
#include "service/ServiceJson.h"

#include "service/L10n.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimeZone>

#include <cmath>

// ---- DecodeError ----------------------------------------------------------------

DecodeError::DecodeError(QString path, QString problem, QString record)
    : m_record(std::move(record)), m_path(std::move(path)), m_problem(std::move(problem))
{
    update();
}

QString DecodeError::message() const
{
    QString text = m_record;
    if (!m_path.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(": ")) + m_path;
    return text.isEmpty() ? m_problem : text + QStringLiteral(": ") + m_problem;
}

QString DecodeError::localizedDescription() const
{
    return localized(u"The service sent an answer that couldn't be read.");
}

// Called from the inside out: "text" becomes "[3].text" with "[3]", then "segments[3].text" with
// "segments". A path that starts with a bracket takes no dot, so an index joins its list's name
// directly.
void DecodeError::prependPath(const QString &outer)
{
    if (m_path.isEmpty())
        m_path = outer;
    else if (m_path.startsWith(QLatin1Char('[')))
        m_path = outer + m_path;
    else
        m_path = outer + QLatin1Char('.') + m_path;
    update();
}

// Each enclosing reader overwrites the name, so the outermost record is the one reported.
void DecodeError::setRecord(const QString &record)
{
    m_record = record;
    update();
}

// what() can only hand out a pointer, so its UTF-8 text is kept in the object and must be rebuilt
// after each change; don't use a pointer taken from what() before that.
void DecodeError::update()
{
    m_what = message().toUtf8();
}

// ---- Dates -------------------------------------------------------------------------

namespace {

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
constexpr qint64 storedEpochMs = 978307200000LL;

// A cursor over the date text; every read either advances or reports failure.
struct DateScanner
{
    QStringView text;
    qsizetype pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    bool peek(char c) const { return !atEnd() && text[pos] == QLatin1Char(c); }
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++pos;
        return true;
    }
    static bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
    // Exactly n ASCII digits; -1 when they are not there.
    int digits(int n)
    {
        if (pos + n > text.size())
            return -1;
        int value = 0;
        for (int i = 0; i < n; ++i) {
            const QChar c = text[pos + i];
            if (!isDigit(c))
                return -1;
            value = value * 10 + (c.unicode() - '0');
        }
        // The cursor moves only once all n digits are read, so a failed call leaves it where it
        // was.
        pos += n;
        return value;
    }
};

} // namespace

std::optional<QDateTime> parseServiceDate(QStringView text)
{
    DateScanner s{text};
    const int year = s.digits(4);
    if (year < 0 || !s.take('-'))
        return std::nullopt;
    const int month = s.digits(2);
    if (month < 0 || !s.take('-'))
        return std::nullopt;
    const int day = s.digits(2);
    // A day without a time of day is not a point in time.
    if (day < 0 || !s.take('T'))
        return std::nullopt;
    const int hour = s.digits(2);
    if (hour < 0 || !s.take(':'))
        return std::nullopt;
    const int minute = s.digits(2);
    if (minute < 0 || !s.take(':'))
        return std::nullopt;
    const int second = s.digits(2);
    if (second < 0)
        return std::nullopt;

    // ".5" reads 5 from one digit and is padded to 500; ".123456" stops at 123 but still consumes
    // the other digits, so that the zone comes next.
    int msec = 0;
    if (s.take('.')) {
        // Any number of digits; precision beyond milliseconds is dropped.
        int count = 0;
        while (!s.atEnd() && DateScanner::isDigit(s.text[s.pos])) {
            if (count < 3)
                msec = msec * 10 + (s.text[s.pos].unicode() - '0');
            ++count;
            ++s.pos;
        }
        if (count == 0)
            return std::nullopt;
        for (int i = count; i < 3; ++i)
            msec *= 10;
    }

    int offsetSeconds = 0;
    if (s.take('Z')) {
        offsetSeconds = 0;
    } else if (s.peek('+') || s.peek('-')) {
        // The comma operator consumes the '-' that take('+') left in place.
        const int sign = s.take('+') ? 1 : (s.take('-'), -1);
        const int offHours = s.digits(2);
        if (offHours < 0)
            return std::nullopt;
        // The result is ignored because the colon is optional: +0530 and +05:30 both give 19800
        // seconds.
        s.take(':');
        const int offMinutes = s.digits(2);
        if (offMinutes < 0 || offHours > 23 || offMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offHours * 3600 + offMinutes * 60);
    } else {
        // Without a zone the moment is unknown.
        return std::nullopt;
    }
    // Trailing text, even a space, makes the whole date invalid.
    if (!s.atEnd())
        return std::nullopt;

    // The digit reads check only how many there are; ranges are checked here, so 30 February, hour
    // 24 and second 60 give nothing.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The offset says how far local time is ahead of UTC, so it is subtracted: 10:00+02:00 becomes
    // 08:00 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

double storedSeconds(const QDateTime &date)
{
    // Both operands are in milliseconds; 2001-01-01T00:00:01.500Z gives 1.5.
    return double(date.toMSecsSinceEpoch() - storedEpochMs) / 1000.0;
}

QDateTime dateFromStoredSeconds(double seconds)
{
    // Rounded, not truncated: seconds * 1000 may fall just under the intended millisecond.
    return QDateTime::fromMSecsSinceEpoch(storedEpochMs + std::llround(seconds * 1000.0), Qt::UTC);
}

QJsonValue dateToJson(const QDateTime &date, DateForm form)
{
    if (form == DateForm::Stored)
        return storedSeconds(date);
    // ISO text with milliseconds and a closing Z, which parseServiceDate() accepts.
    return date.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime dateFromJson(const QJsonValue &value, DateForm form)
{
    if (form == DateForm::Stored) {
        if (!value.isDouble())
            json_detail::wrongType("a number of seconds", value);
        // The limit of 1e14 seconds is 1e17 milliseconds, well inside 64 bits. It is checked
        // before the conversion because llround gives no defined result for NaN or oversized
        // values.
        const double seconds = value.toDouble();
        // Beyond a few million years the milliseconds no longer fit.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
            throw DecodeError({}, QStringLiteral("date out of range"));
        return dateFromStoredSeconds(seconds);
    }
    if (!value.isString())
        json_detail::wrongType("a date string", value);
    const QString text = value.toString();
    if (auto date = parseServiceDate(text))
        return *date;
    throw DecodeError({}, QStringLiteral("Invalid date ") + text);
}

// ---- Single values -------------------------------------------------------------------

namespace json_detail {

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    // Undefined is what looking up an absent member yields.
    return QStringLiteral("nothing");
}

void wrongType(const char *expected, const QJsonValue &value)
{
    throw DecodeError({}, QStringLiteral("expected %1, got %2").arg(QLatin1StringView(expected), typeName(value)));
}

QString Codec<QString>::decode(const QJsonValue &value, DateForm)
{
    // toString() would turn a number or null into an empty string, so the type is checked first.
    if (!value.isString())
        wrongType("a string", value);
    return value.toString();
}

qint64 Codec<qint64>::decode(const QJsonValue &value, DateForm)
{
    if (!value.isDouble())
        wrongType("an integer", value);
    // toInteger gives its fallback for a fraction or a value beyond 64 bits;
    // two different fallbacks tell those apart from a real 0 or 1.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    // For 1.5 the two calls give 0 and 1 and differ; for 7 both give 7.
    if (a != b)
        throw DecodeError({}, QStringLiteral("expected a whole number, got %1").arg(value.toDouble()));
    return a;
}

bool Codec<bool>::decode(const QJsonValue &value, DateForm)
{
    // toBool() alone would read 1 or "true" as false.
    if (!value.isBool())
        wrongType("a boolean", value);
    return value.toBool();
}

} // namespace json_detail

// ---- JsonReader -------------------------------------------------------------------------

JsonReader::JsonReader(const QJsonValue &json, const char *record, DateForm dates)
    : m_record(QLatin1StringView(record)), m_dates(dates)
{
    if (!json.isObject())
        throw DecodeError({}, QStringLiteral("expected an object, got %1").arg(json_detail::typeName(json)), m_record);
    m_object = json.toObject();
}

// The path holds just the key; readers further out prepend theirs.
void JsonReader::fail(const char *key, const QString &problem) const
{
    throw DecodeError(QLatin1StringView(key), problem, m_record);
}

// ---- Whole answers ------------------------------------------------------------------------

QJsonValue parseJson(const QByteArray &bytes)
{
    // The document parser takes only objects and arrays at the top; an answer
    // may be any JSON value. Wrapped in brackets, well-formed input is an array
    // of exactly one element, and anything else fails to parse or has another
    // length.
    QByteArray wrapped;
    wrapped.reserve(bytes.size() + 2);
    wrapped.append('[').append(bytes).append(']');
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    // Empty input becomes [] and "1,2" becomes [1,2], which parse but have lengths 0 and 2;
    // "1],[2" fails to parse.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw DecodeError({}, QStringLiteral("the answer is not valid JSON"));
    return document.array().at(0);
}
