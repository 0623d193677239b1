#pragma once

#include <QLoggingCategory>

// The log categories of call detection and the meeting recorder, "brevanto.recording" and below;
// QT_LOGGING_RULES="brevanto.*.debug=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcRecorder)
Q_DECLARE_LOGGING_CATEGORY(lcDetection)
Q_DECLARE_LOGGING_CATEGORY(lcSpeech)
