#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Reading the service's JSON answers into typed records, and writing the few
// records this app keeps on disk.
//
// Every record is a plain struct with
//     static T fromJson(const QJsonValue &json, DateForm dates = DateForm::Service);
// which throws DecodeError unless the whole value is well formed (no partial
// record is ever produced), and, where the app stores or sends it,
//     QJsonObject toJson() const;
// The readers below keep each fromJson a handful of lines.

// How dates travel. The service writes ISO-8601 text; what this app writes for
// itself (cached records) holds seconds since 2001-01-01T00:00:00Z as a number.
enum class DateForm { Service, Stored };

// A JSON answer or stored value that does not have the shape its record needs.
// The path names the field from the outermost record down, e.g.
// "MeetingDetail: segments[3].text: missing".
class DecodeError : public std::exception
{
public:
    DecodeError(QString path, QString problem, QString record = {});

    const QString &record() const { return m_record; }
    const QString &path() const { return m_path; }
    const QString &problem() const { return m_problem; }
    // For logs and tests: record, field path and what was wrong.
    QString message() const;
    // For the user, in the interface language; the details stay in message().
    QString localizedDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

    // Used while the error travels out of nested records and lists.
    void prependPath(const QString &outer);
    void setRecord(const QString &record);

private:
    void update();

    QString m_record;
    QString m_path;
    QString m_problem;
    QByteArray m_what;
};

// ---- Dates ------------------------------------------------------------------

// A date and time as the service writes it: "YYYY-MM-DDTHH:MM:SS", optionally a
// fraction of a second, then "Z" or an offset (+HH:MM or +HHMM). The result is
// in UTC with millisecond precision. A bare day, a missing zone or an impossible
// value gives nothing.
std::optional<QDateTime> parseServiceDate(QStringView text);

// The stored form: seconds since 2001-01-01T00:00:00Z, as a double.
double storedSeconds(const QDateTime &date);
QDateTime dateFromStoredSeconds(double seconds);

// A date in the given form, for records that write themselves.
QJsonValue dateToJson(const QDateTime &date, DateForm form = DateForm::Stored);
// Throws DecodeError (empty path) when the value is not a date of that form.
QDateTime dateFromJson(const QJsonValue &value, DateForm form);

// ---- Enumerations of strings ---------------------------------------------------

// Specialise for each enumeration read from JSON:
//     template <> struct EnumNames<MeetingStatus> { static constexpr std::array names{"recording", ...}; };
// listing the wire names of the enumerators 0, 1, 2, ... in declaration order.
template<typename E> struct EnumNames;

template<typename E> QString enumName(E value)
{
    const auto index = static_cast<std::size_t>(value);
    const auto &names = EnumNames<E>::names;
    return index < names.size() ? QString::fromLatin1(names[index]) : QString();
}

// Exact, case-sensitive match of a wire name; nothing for any other string.
template<typename E> std::optional<E> enumFromName(QStringView name)
{
    const auto &names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == QLatin1StringView(names[i]))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

// ---- Decoding single values -------------------------------------------------------

namespace json_detail {

QString typeName(const QJsonValue &value);
[[noreturn]] void wrongType(const char *expected, const QJsonValue &value);

template<typename T> struct Codec
{
    // Records: anything with a static fromJson(value, dates).
    static T decode(const QJsonValue &value, DateForm dates) { return T::fromJson(value, dates); }
};

template<> struct Codec<QString>
{
    static QString decode(const QJsonValue &value, DateForm);
};

template<> struct Codec<qint64>
{
    static qint64 decode(const QJsonValue &value, DateForm);
};

template<> struct Codec<bool>
{
    static bool decode(const QJsonValue &value, DateForm);
};

template<> struct Codec<QDateTime>
{
    static QDateTime decode(const QJsonValue &value, DateForm dates) { return dateFromJson(value, dates); }
};

template<typename T> struct Codec<QList<T>>
{
    static QList<T> decode(const QJsonValue &value, DateForm dates)
    {
        if (!value.isArray())
            wrongType("an array", value);
        const QJsonArray array = value.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            try {
                out.append(Codec<T>::decode(array.at(i), dates));
            } catch (DecodeError &e) {
                e.prependPath(QStringLiteral("[%1]").arg(i));
                throw;
            }
        }
        return out;
    }
};

// Enumerations without a fallback: an unknown name fails.
template<typename E>
requires std::is_enum_v<E>
struct Codec<E>
{
    static E decode(const QJsonValue &value, DateForm dates)
    {
        const QString name = Codec<QString>::decode(value, dates);
        if (auto e = enumFromName<E>(name))
            return *e;
        throw DecodeError({}, QStringLiteral("unknown value \"%1\"").arg(name));
    }
};

} // namespace json_detail

// ---- Reading the fields of one record -----------------------------------------------

// Reads the members of one JSON object. A required member that is missing or
// null fails; an optional one that is missing or null is absent; a present
// value of the wrong type fails either way. Unknown members are ignored.
class JsonReader
{
public:
    // Throws DecodeError unless json is an object. record names the record in
    // error messages.
    JsonReader(const QJsonValue &json, const char *record, DateForm dates = DateForm::Service);

    DateForm dates() const { return m_dates; }
    const QJsonObject &object() const { return m_object; }

    template<typename T> T required(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (value.isUndefined() || value.isNull())
            fail(key, value.isNull() ? QStringLiteral("null where a value is required") : QStringLiteral("missing"));
        return decodeField<T>(key, value);
    }

    template<typename T> std::optional<T> optional(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return decodeField<T>(key, value);
    }

    // Shorthands for the common field types.
    QString string(const char *key) const { return required<QString>(key); }
    std::optional<QString> optionalString(const char *key) const { return optional<QString>(key); }
    qint64 integer(const char *key) const { return required<qint64>(key); }
    std::optional<qint64> optionalInteger(const char *key) const { return optional<qint64>(key); }
    bool boolean(const char *key) const { return required<bool>(key); }
    std::optional<bool> optionalBoolean(const char *key) const { return optional<bool>(key); }
    QDateTime date(const char *key) const { return required<QDateTime>(key); }
    std::optional<QDateTime> optionalDate(const char *key) const { return optional<QDateTime>(key); }
    template<typename T> QList<T> list(const char *key) const { return required<QList<T>>(key); }
    template<typename T> std::optional<QList<T>> optionalList(const char *key) const { return optional<QList<T>>(key); }

private:
    template<typename T> T decodeField(const char *key, const QJsonValue &value) const
    {
        try {
            return json_detail::Codec<T>::decode(value, m_dates);
        } catch (DecodeError &e) {
            e.prependPath(QLatin1StringView(key));
            e.setRecord(m_record);
            throw;
        }
    }

    [[noreturn]] void fail(const char *key, const QString &problem) const;

    QJsonObject m_object;
    QString m_record;
    DateForm m_dates;
};

// ---- Whole answers ---------------------------------------------------------------------

// Parses the bytes of an answer as one JSON value of any kind (object, array,
// string, number, true, false or null). Throws DecodeError when they are not
// well-formed JSON.
QJsonValue parseJson(const QByteArray &bytes);

template<typename T> T decodeJson(const QByteArray &bytes, DateForm dates = DateForm::Service)
{
    return T::fromJson(parseJson(bytes), dates);
}

// ---- Writing -------------------------------------------------------------------------------

// Optional fields that are absent are left out (never written as null).
inline void putOptional(QJsonObject &object, const char *key, const std::optional<QString> &value)
{
    if (value)
        object.insert(QLatin1StringView(key), *value);
}
inline void putOptional(QJsonObject &object, const char *key, const std::optional<bool> &value)
{
    if (value)
        object.insert(QLatin1StringView(key), *value);
}
inline void putOptional(QJsonObject &object, const char *key, const std::optional<qint64> &value)
{
    if (value)
        object.insert(QLatin1StringView(key), *value);
}

template<typename T> QJsonArray toJsonArray(const QList<T> &values)
{
    QJsonArray array;
    for (const T &value : values)
        array.append(value.toJson());
    return array;
}
