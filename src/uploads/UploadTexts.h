#pragma once

#include <QString>

// The texts the upload queue stores on a recording for the menu. Looked up in the
// interface language when the failure happens; the English text is the key.
namespace UploadTexts {

QString lastPartNotSaved(); // "The last part of this recording couldn't be saved yet. Tap Retry."
// The same for a failure with this errno: a full disk, a read-only disk and a
// missing permission each say so; anything else gives the text above.
QString lastPartNotSaved(int error);
QString noAudio();                             // "No audio was recorded: the microphone delivered no sound."
QString deletedOnServer();                     // "This meeting was deleted on the server."
QString chunksMissing();                       // a gap the service keeps asking for that no local file fills
QString meetingTitle(const QString &dateText); // "Meeting %1"
QString closedBeforeAllAudio();                // the service closed the meeting while chunks were still to come
QString filesMissing();                        // the recording's folder is gone
QString damagedChunk();                        // a chunk file without one whole frame, or far too large to be one
QString damagedTitle();                        // the title of a recording whose manifest cannot be read
QString damagedManifest();                     // why it cannot be uploaded

}
