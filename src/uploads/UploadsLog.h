#pragma once

#include <QLoggingCategory>

// The log categories of recordings on disk and their upload, "brevanto.uploads" and below;
// QT_LOGGING_RULES="brevanto.*.debug=true" shows them all.
Q_DECLARE_LOGGING_CATEGORY(lcUploads)
Q_DECLARE_LOGGING_CATEGORY(lcRecordingFolder)
