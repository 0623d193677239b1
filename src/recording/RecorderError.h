#pragma once

#include <QString>

// Why the recorder could not record. The text is English and is also the
// lookup key of its translations; it is translated where it is shown.
enum class RecorderError {
    permissionDenied = 0,
    noInput = 1,
    encoderUnavailable = 2,
};

inline const char *recorderErrorText(RecorderError error)
{
    switch (error) {
    case RecorderError::permissionDenied:
        return "Brevanto needs access to the microphone. You can allow it in System Settings → Privacy & Security.";
    case RecorderError::noInput:
        return "No microphone is available.";
    case RecorderError::encoderUnavailable:
        return "The audio encoder could not be started.";
    }
    return "";
}
