#pragma once

#include <QLoggingCategory>

// The log categories of what other programs ask over the session bus, "brevanto.intents" and below;
// QT_LOGGING_RULES="brevanto.*.debug=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcAutomation)
Q_DECLARE_LOGGING_CATEGORY(lcNotes)
