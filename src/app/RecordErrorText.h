#pragma once

#include <QString>
#include <exception>

// The text for the user of a recording that did not start or resume: the
// recorder's own failures in their words, anything else as errorText
// (service/ErrorText.h) words it.
QString recordErrorText(std::exception_ptr error);
