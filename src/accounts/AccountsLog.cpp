/*
 * Defines the log categories that the accounts code writes to.
 */
#include "accounts/AccountsLog.h"

Q_LOGGING_CATEGORY(lcAuth, "brevanto.accounts.auth")
Q_LOGGING_CATEGORY(lcCalendar, "brevanto.accounts.calendar")
