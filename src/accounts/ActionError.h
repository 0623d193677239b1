#pragma once

#include <QString>
#include <QUrl>
#include <exception>
#include <optional>

// What a view shows for an action that failed: the failure's text for the
// user, in the interface language (for the service's errors, its message).
QString actionErrorText(std::exception_ptr error);

// The address a service error carries for the user to open instead of a
// message; only https addresses count.
std::optional<QUrl> actionErrorAddress(std::exception_ptr error);
