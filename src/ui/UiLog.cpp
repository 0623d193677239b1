/*
 * Defines the shortcut recorder's log category, which the header only declares.
 */
#include "ui/UiLog.h"

Q_LOGGING_CATEGORY(lcShortcutRecorder, "brevanto.ui.shortcut")
