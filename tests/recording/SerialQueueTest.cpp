#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <vector>

#include "recording/SerialQueue.h"

namespace {

// Whether a thread of this process carries the name.
bool threadNamed(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return true;
    }
    return false;
}

} // namespace

// The app makes its queues at start and may wait hours for a call: a queue
// holds no thread until it is given work, then runs the work in order.
TEST(SerialQueue, StartsItsThreadWithTheFirstJobAndEndsCleanlyWithOrWithout)
{
    std::vector<int> ran;
    {
        SerialQueue unused("sq-unused");
        SerialQueue queue("sq-used");
        unused.waitForIdle(); // nothing queued: returns at once
        EXPECT_FALSE(threadNamed("sq-unused"));
        EXPECT_FALSE(threadNamed("sq-used"));

        for (int i = 0; i < 3; ++i)
            queue.async([&ran, i] { ran.push_back(i); });
        queue.waitForIdle();
        EXPECT_TRUE(threadNamed("sq-used"));
        EXPECT_FALSE(threadNamed("sq-unused"));
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(threadNamed("sq-used"));
}
