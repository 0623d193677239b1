#pragma once

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The short texts the app shows for moments and running times,
// as free functions for C++ and as the QML singleton `Formatting`.
class Formatting : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // The recording languages as [{code, name}], named in the interface language.
    Q_PROPERTY(QVariantList meetingLanguageOptions READ meetingLanguageOptions NOTIFY interfaceLanguageChanged)

public:
    // How much of the day a date text shows.
    enum class DateStyle {
        Omitted,     // no day at all, only the time
        Abbreviated, // day, abbreviated month and year ("Mar 5, 2025", "5. März 2025")
    };
    Q_ENUM(DateStyle)

    // How much of the time of day a date text shows.
    enum class TimeStyle {
        Omitted,
        Shortened, // hours and minutes in the locale's clock ("2:05 PM", "14:05")
    };
    Q_ENUM(TimeStyle)

    explicit Formatting(QObject *parent = nullptr);

    QVariantList meetingLanguageOptions() const;

    Q_INVOKABLE QString dateText(const QDateTime &date, DateStyle dateStyle, TimeStyle timeStyle) const;
    Q_INVOKABLE QString durationText(double seconds) const;

Q_SIGNALS:
    // The interface language changed: every text made here reads differently.
    void interfaceLanguageChanged();
};

using DateStyle = Formatting::DateStyle;
using TimeStyle = Formatting::TimeStyle;

// The moment in the given time zone (the system's when none), written the way
// the ICU locale `localeName` writes it ("de_US": German words, the region's clock).
QString dateText(const QDateTime &date, DateStyle dateStyle, TimeStyle timeStyle, const QString &localeName,
                 const std::optional<QTimeZone> &zone = std::nullopt);
QString dateText(const QDateTime &date, DateStyle dateStyle, TimeStyle timeStyle, const QLocale &locale);

// As above, in the interface language with the desktop's region.
QString dateText(const QDateTime &date, DateStyle dateStyle, TimeStyle timeStyle);

// Elapsed time as "m:ss" below an hour and "h:mm:ss" from an hour on; ASCII
// digits whatever the language. Fractions of a second are dropped; negative or
// non-finite input counts as zero.
QString durationText(double seconds);
