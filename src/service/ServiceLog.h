#pragma once

#include <QLoggingCategory>

// The log categories of the web service, its records and the interface language, "brevanto.service" and below;
// QT_LOGGING_RULES="brevanto.*.debug=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcAPI)
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcKeychain)
Q_DECLARE_LOGGING_CATEGORY(lcL10n)
