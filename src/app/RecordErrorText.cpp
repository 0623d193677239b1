/*
 * Rethrows the error to find its type, lets the two recording failures describe themselves and
 * leaves the rest to errorText().
 */
#include "app/RecordErrorText.h"

#include "recording/MicrophoneCapture.h"
#include "recording/RecorderFailure.h"
#include "service/ErrorText.h"

QString recordErrorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RecorderFailure &failure) {
        return failure.localizedDescription();
    } catch (const MicrophoneCapture::RestartingTooOften &failure) {
        return failure.localizedDescription();
    } catch (...) {}
    return errorText(error);
}
