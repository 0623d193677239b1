#pragma once

#include <QString>
#include <QUrl>
#include <exception>
#include <optional>

// What a view shows for an action that failed: a browser flow's failure in
// its own words, any other failure as errorText (service/ErrorText.h) words it.
QString actionErrorText(std::exception_ptr error);

// The address a service error carries for the user to open instead of a
// message; only https addresses count.
std::optional<QUrl> actionErrorAddress(std::exception_ptr error);
