/*
 * Defines the logging category objects behind the header's declarations, each once.
 */
#include "service/ServiceLog.h"

Q_LOGGING_CATEGORY(lcAPI, "brevanto.service.api")
Q_LOGGING_CATEGORY(lcConfig, "brevanto.service.config")
Q_LOGGING_CATEGORY(lcKeychain, "brevanto.service.keychain")
Q_LOGGING_CATEGORY(lcL10n, "brevanto.service.l10n")
