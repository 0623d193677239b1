#include "uploads/UploadTexts.h"

#include "service/L10n.h"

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

QString meetingTitle(const QString &dateText)
{
    return tr("Meeting %1").arg(dateText);
}

}
