#pragma once

#include <QLoggingCategory>

// The log categories of the coordinator and the shell, "brevanto.app" and below;
// QT_LOGGING_RULES="brevanto.*.debug=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcCalls)
Q_DECLARE_LOGGING_CATEGORY(lcInstance)
Q_DECLARE_LOGGING_CATEGORY(lcPermissions)
Q_DECLARE_LOGGING_CATEGORY(lcQuit)
Q_DECLARE_LOGGING_CATEGORY(lcReporter)
Q_DECLARE_LOGGING_CATEGORY(lcWindows)
