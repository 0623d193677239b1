#pragma once

#include <QLoggingCategory>

// The log categories of the operating system's mechanisms, "brevanto.platform" and below;
// QT_LOGGING_RULES="brevanto.*.debug=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcAudio)
Q_DECLARE_LOGGING_CATEGORY(lcAutostart)
Q_DECLARE_LOGGING_CATEGORY(lcBrowserCallback)
Q_DECLARE_LOGGING_CATEGORY(lcColorScheme)
Q_DECLARE_LOGGING_CATEGORY(lcCrash)
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
Q_DECLARE_LOGGING_CATEGORY(lcPower)
Q_DECLARE_LOGGING_CATEGORY(lcPresence)
Q_DECLARE_LOGGING_CATEGORY(lcShortcut)
Q_DECLARE_LOGGING_CATEGORY(lcSoundSettings)
Q_DECLARE_LOGGING_CATEGORY(lcUpdates)
Q_DECLARE_LOGGING_CATEGORY(lcUrlHandler)
Q_DECLARE_LOGGING_CATEGORY(lcWebAuth)
