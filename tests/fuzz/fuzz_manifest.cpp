// A recording's manifest as it may lie on disk: read, and what reads writes
// back to the same record.
#include <QJsonDocument>
#include <cstdlib>

#include "FuzzMain.h"
#include "uploads/LocalRecording.h"
#include "uploads/UploadQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureFuzzApplication();
    const QJsonDocument doc = QJsonDocument::fromJson(fuzzBytes(data, size));
    if (!doc.isObject())
        return 0;
    if (const auto recording = LocalRecording::fromJson(doc.object())) {
        if (!recording->createdAt.isValid())
            std::abort();
        const auto again = LocalRecording::fromJson(recording->toJson());
        if (!again || again->id != recording->id || again->uploaded != recording->uploaded)
            std::abort();
    }
    (void)UploadQueue::Finalized::fromJson(doc.object());
    return 0;
}
