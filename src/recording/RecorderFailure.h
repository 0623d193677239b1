#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

#include "platform/AudioSystemError.h"
#include "recording/RecorderError.h"

// A capture or a recording that could not start, thrown out of the recorder's
// coroutines: either one of the recorder's own reasons, or a call to the sound
// server that failed. A start overtaken by a later stop or start throws
// CancellationError instead, which shows nothing.
class RecorderFailure : public std::exception
{
public:
    explicit RecorderFailure(RecorderError error);
    explicit RecorderFailure(AudioSystemError error);

    const std::optional<RecorderError> &recorderError() const { return m_recorderError; }
    const std::optional<AudioSystemError> &audioError() const { return m_audioError; }

    // The text for the user, in the interface language at the time of the call.
    QString localizedDescription() const;
    // English, for logs and the error reporter.
    const char *what() const noexcept override { return m_what.constData(); }

private:
    std::optional<RecorderError> m_recorderError;
    std::optional<AudioSystemError> m_audioError;
    QByteArray m_what;
};
