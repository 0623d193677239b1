#pragma once

#include <QString>
#include <optional>

namespace DesktopEntry {

// The program's path as one argument of an Exec key, quoted as the Desktop
// Entry rules say: inside double quotes, ", `, $ and \ take a backslash, a
// literal % is doubled (it starts a field code), and the whole value is then
// written as a key-file string, where a backslash is doubled again. None for
// a path with a control character: a line break would end the Exec line and
// start keys of its own choosing, and no quoting can carry one.
inline std::optional<QString> quotedProgram(const QString &program)
{
    QString quoted;
    quoted.reserve(program.size() + 8);
    for (const QChar c : program) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            return std::nullopt;
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    QString value = QLatin1Char('"') + quoted + QLatin1Char('"');
    value.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return value;
}

}
