#pragma once

#include <QLoggingCategory>

// The log categories of the windows, "brevanto.ui" and below;
// QT_LOGGING_RULES="brevanto.*.debug=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcShortcutRecorder)
