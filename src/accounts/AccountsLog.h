#pragma once

#include <QLoggingCategory>

// The log categories of sign-in and calendars, "brevanto.accounts" and below;
// QT_LOGGING_RULES="brevanto.*.debug=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcCalendar)
