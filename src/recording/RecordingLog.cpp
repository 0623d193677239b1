/*
 * Defines the three logging categories, each with its own dotted name.
 */
#include "recording/RecordingLog.h"

Q_LOGGING_CATEGORY(lcRecorder, "brevanto.recording")
Q_LOGGING_CATEGORY(lcDetection, "brevanto.recording.detection")
Q_LOGGING_CATEGORY(lcSpeech, "brevanto.recording.speech")
