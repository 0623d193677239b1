#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>

#include "platform/CrashHandler.h"

// The one serial worker on which every capture start and teardown runs, in the
// order asked for: a stop asked after a start takes effect after it. Work items may
// block on the sound server; the main thread never waits for them except by awaiting.
class AudioControlQueue
{
public:
    static QThreadPool *pool();

    // Runs work on the queue and resumes the caller on its own thread with the result.
    // Work reports failure in its result, never by throwing.
    template<typename Work> static auto run(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
    {
        // Named before the co_await: g++ 12 mishandles temporaries across one.
        auto future = QtConcurrent::run(pool(), [work = std::move(work)]() mutable {
            CrashHandler::protectThisThread();
            return work();
        });
        co_return co_await future;
    }
};

// Submits work to the audio-control queue and returns at once.
void runOnAudioControlQueue(std::function<void()> work);
