/*
 * Each function returns one sentence for the user, translated when it is called, so a stored text
 * keeps the language that was set at that moment. Rewording an English literal here also changes
 * its lookup key, so the translation tables have to change with it.
 */
#include "uploads/UploadTexts.h"

#include "service/L10n.h"

#include <cerrno>

namespace {
QString tr(const char *english)
{
    return localized(QString::fromUtf8(english));
}
}

namespace UploadTexts {

QString lastPartNotSaved()
{
    return tr("The last part of this recording couldn't be saved yet. Click Retry.");
}

QString lastPartNotSaved(int error)
{
    switch (error) {
    case ENOSPC:
    // A used-up quota counts as a full disk: freeing space helps in both cases.
    case EDQUOT:
        return tr(
            "The last part of this recording couldn't be saved: the disk is full. Free up space, then tap Retry.");
    case EROFS:
        return tr("The last part of this recording couldn't be saved: the disk is read-only. Make it writable, then "
                  "tap Retry.");
    case EACCES:
    case EPERM:
        return tr("The last part of this recording couldn't be saved: there's no permission to write to its folder. "
                  "Fix the permissions, then tap Retry.");
    default:
        // An errno without a case of its own, such as EIO, gets the text that names no cause.
        return lastPartNotSaved();
    }
}

QString noAudio()
{
    return tr("No audio was recorded: the microphone delivered no sound.");
}

QString deletedOnServer()
{
    return tr("This meeting was deleted on the server.");
}

QString chunksMissing()
{
    return tr("Parts of this recording are missing and couldn't be uploaded.");
}

QString closedBeforeAllAudio()
{
    return tr("The service closed this meeting before all of its audio arrived. The rest can't be uploaded.");
}

QString filesMissing()
{
    return tr("This recording's files are missing, so it can't be uploaded.");
}

QString damagedChunk()
{
    return tr("Part of this recording is damaged and can't be uploaded.");
}

QString damagedTitle()
{
    return tr("Damaged recording");
}

QString damagedManifest()
{
    return tr("This recording's details can't be read, so it can't be uploaded.");
}

QString meetingTitle(const QString &dateText)
{
    // The date goes in after the lookup, so the key is the same for every date. A translation has
    // to keep the %1, or the date is lost.
    return tr("Meeting %1").arg(dateText);
}

}
