// Stands in for the upload run until the service client is part of the build:
// the queue keeps and repairs recordings but sends nothing yet.
#include "uploads/UploadQueue.h"

void UploadQueue::kick() {}
QCoro::Task<> UploadQueue::deleteMeeting(QString) { co_return; }
void UploadQueue::report(const char *, QVariantMap, bool) {}
