/*
 * Defines the log categories; calls and permissions start at info level, so their debug lines are
 * off by default.
 */
#include "app/AppLog.h"

Q_LOGGING_CATEGORY(lcCalls, "brevanto.app.calls", QtInfoMsg)
Q_LOGGING_CATEGORY(lcInstance, "brevanto.app.instance")
Q_LOGGING_CATEGORY(lcPermissions, "brevanto.app.permissions", QtInfoMsg)
Q_LOGGING_CATEGORY(lcQuit, "brevanto.app.quit")
Q_LOGGING_CATEGORY(lcReporter, "brevanto.app.reporter")
Q_LOGGING_CATEGORY(lcWindows, "brevanto.app.windows")
