/*
 * Defines the two log categories that the automation code writes to.
 */
#include "intents/IntentsLog.h"

Q_LOGGING_CATEGORY(lcAutomation, "brevanto.intents")
Q_LOGGING_CATEGORY(lcNotes, "brevanto.intents.notes")
