#include "platform/AudioControlQueue.h"

#include <QThread>

QThreadPool *AudioControlQueue::pool()
{
    // One thread that never expires: items run one at a time in submission order.
    static QThreadPool *queue = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("digital.ozr.brevanto.mac.audio-control"));
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return queue;
}

void runOnAudioControlQueue(std::function<void()> work)
{
    AudioControlQueue::pool()->start([work = std::move(work)] {
        CrashHandler::protectThisThread();
        work();
    });
}
