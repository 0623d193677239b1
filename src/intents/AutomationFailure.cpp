/*
 * Gives an automation failure its text for the user and its name for the bus. The kind selects
 * both; the detail passed to the constructor is read only for refused and invalidInput, while the
 * other kinds have a fixed text.
 */
#include "intents/AutomationFailure.h"

#include "service/ErrorText.h"
#include "service/L10n.h"

AutomationFailure::AutomationFailure(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

QString AutomationFailure::description() const
{
    switch (m_kind) {
    case Kind::queryTooLong:
        return localized(u"Use 200 characters or fewer for your meeting search.");
    case Kind::accountChanged:
        return localized(u"Your account changed. Please search again.");
    case Kind::unavailable:
        return localized(u"This meeting is no longer available. Please search again.");
    case Kind::openFailed:
        return localized(u"Couldn't open the meeting in your browser. Please try again.");
    case Kind::tooManyIds:
        return localized(u"Ask for at most 20 meeting notes at a time.");
    case Kind::refused:
    case Kind::invalidInput:
        return m_detail;
    }
    return {};
}

// errorReplyFor() ends most of its bus error names for these failures with this text, so changing
// one changes what callers see.
const char *AutomationFailure::kindName(Kind kind)
{
    switch (kind) {
    case Kind::queryTooLong:
        return "QueryTooLong";
    case Kind::accountChanged:
        return "AccountChanged";
    case Kind::unavailable:
        return "Unavailable";
    case Kind::openFailed:
        return "OpenFailed";
    case Kind::tooManyIds:
        return "TooManyIds";
    case Kind::refused:
        return "Refused";
    case Kind::invalidInput:
        return "InvalidInput";
    }
    return "Failed";
}

// Rethrowing finds the type behind the pointer, which must not be null. Failures of other types
// get their text from errorText().
QString describeFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AutomationFailure &failure) {
        return failure.description();
    } catch (...) {}
    return errorText(error);
}
