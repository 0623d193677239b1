#include "platform/AudioControlQueue.h"

#include <QThread>

namespace {
// One thread that never expires: items run one at a time in submission order.
QThreadPool *serialPool(const QString &name)
{
    auto *p = new QThreadPool;
    p->setObjectName(name);
    p->setMaxThreadCount(1);
    p->setExpiryTimeout(-1);
    return p;
}
}

QThreadPool *AudioControlQueue::pool(AudioLane lane)
{
    static QThreadPool *shared = serialPool(QStringLiteral("digital.ozr.brevanto.mac.audio-control"));
    static QThreadPool *microphone = serialPool(QStringLiteral("brevanto-microphone-control"));
    return lane == AudioLane::microphone ? microphone : shared;
}

void runOnAudioControlQueue(std::function<void()> work, AudioLane lane)
{
    AudioControlQueue::pool(lane)->start([work = std::move(work)] {
        CrashHandler::protectThisThread();
        work();
    });
}
