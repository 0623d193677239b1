#include <QCoro/QCoroTask>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "platform/AudioControlQueue.h"

// A stop asked after a start must take effect after it: work runs one item at a time,
// in the order it was submitted, off the caller's thread.
TEST(AudioControlQueue, RunsWorkInOrderOneAtATime)
{
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    auto work = [&](int n) {
        if (running.fetch_add(1) != 0)
            overlapped = true;
        QThread::msleep(n == 0 ? 30 : 1);
        {
            std::lock_guard lock(mutex);
            order.push_back(n);
        }
        running.fetch_sub(1);
    };
    runOnAudioControlQueue([&] { work(0); });
    runOnAudioControlQueue([&] { work(1); });
    const QThread *caller = QThread::currentThread();
    const bool ranElsewhere = QCoro::waitFor(AudioControlQueue::run([&] {
        work(2);
        return QThread::currentThread() != caller;
    }));
    EXPECT_TRUE(ranElsewhere);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}
