#pragma once

#include <QString>
#include <exception>

// The error every automation call raises for its own reasons (the service's
// and the network's failures pass through unchanged). Its text is looked up in
// the interface language when it is read, so a caller sees the language of
// that moment.
class AutomationFailure : public std::exception
{
public:
    enum class Kind {
        queryTooLong,   // a meeting search text over 200 UTF-16 units
        accountChanged, // the signed-in account is not the one the call began with
        unavailable,    // the meeting or item is gone, or not of this account
        openFailed,     // the browser could not be asked to open the page
        tooManyIds,     // more than 20 identifiers in one call
        refused,        // a peer of another user, or the screen is locked
        invalidInput,   // the caller's arguments cannot be used
    };

    explicit AutomationFailure(Kind kind, QString detail = {});

    Kind kind() const { return m_kind; }
    // The error's text for the user, in the interface language.
    QString description() const;
    // A stable name for the kind, as the bus error names carry it.
    static const char *kindName(Kind kind);

    const char *what() const noexcept override { return kindName(m_kind); }

private:
    Kind m_kind;
    QString m_detail;
};

// The text for the user of any failure an automation call can end with.
QString describeFailure(std::exception_ptr error);
