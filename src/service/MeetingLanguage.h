#pragma once

#include <QList>
#include <QLocale>
#include <QString>

// One language a recording can be made in: the code sent to the service and the
// name shown to the user.
struct MeetingLanguage
{
    QString code;
    QString name;

    bool operator==(const MeetingLanguage &) const = default;
};

// The recording languages offered to the user, "auto" first, in the fixed order
// the pickers show. Built anew on every call so a change of the interface
// language shows at once.
QList<MeetingLanguage> meetingLanguageOptions();

// The same list named in `locale`, with `autoName` as the name of "auto".
QList<MeetingLanguage> meetingLanguageOptions(const QLocale &locale, const QString &autoName);

// The name of a language in `locale`, starting with a capital letter as a list
// entry does; the code itself when the locale data has no name for it.
QString languageDisplayName(const QString &code, const QLocale &locale);
