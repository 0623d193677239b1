/*
 * Defines the logging categories that the header declares, once for the program.
 */
#include "uploads/UploadsLog.h"

Q_LOGGING_CATEGORY(lcUploads, "brevanto.uploads")
Q_LOGGING_CATEGORY(lcRecordingFolder, "brevanto.uploads.folder")
