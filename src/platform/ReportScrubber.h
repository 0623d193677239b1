#pragma once

#include <QString>
#include <QVariant>

// Keeps secrets out of error reports: what the app hands to the reporter may
// quote addresses, answers of the service or errors of the sign-in. Every text
// of a report passes through here before it leaves the machine.
namespace ReportScrubber {

// Addresses lose user info, query and fragment; brevanto: callback addresses
// are dropped whole; bearer tokens, JSON web tokens and values of secret-named
// parameters ("token=", "code=", "password=", …) are replaced by "[removed]".
QString text(const QString &input);

// An address without user info, query and fragment.
QString address(const QString &input);

// Every text inside maps and lists scrubbed; other values as they are.
QVariant value(const QVariant &input);
QVariantMap map(const QVariantMap &input);

}
