#include "recording/RecorderFailure.h"

#include "service/L10n.h"

RecorderFailure::RecorderFailure(RecorderError error) : m_recorderError(error), m_what(recorderErrorText(error)) {}

RecorderFailure::RecorderFailure(AudioSystemError error) : m_audioError(error), m_what(error.description().toUtf8()) {}

QString RecorderFailure::localizedDescription() const
{
    if (m_recorderError)
        return localized(QString::fromUtf8(recorderErrorText(*m_recorderError)));
    // The server's own diagnostics stay as they are, like its status codes.
    return m_audioError ? m_audioError->description() : QString();
}
