#pragma once

#include <QString>

// A failed call to the sound server that stopped a capture: what was being done
// ("Starting the microphone") and the status the server returned.
struct AudioSystemError
{
    QString operation;
    int status = 0;

    // "<operation> failed (<status>)." in signed decimal; not translated, like the
    // server's own diagnostics.
    QString description() const
    {
        return operation + QStringLiteral(" failed (") + QString::number(status) + QStringLiteral(").");
    }

    bool operator==(const AudioSystemError &) const = default;
};
