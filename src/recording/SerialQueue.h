#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Runs jobs one after another, in submission order, on one thread of its own.
// The audio chain moves encoding and analysis here so neither the capture
// threads nor the main thread wait for them.
class SerialQueue
{
public:
    enum class Priority { Normal, Background };

    // name: the thread's name as tools show it (at most 15 characters are kept).
    explicit SerialQueue(const char *name, Priority priority = Priority::Normal);
    // Runs every job still queued, then ends the thread.
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void async(std::function<void()> job);

    // Blocks until every job submitted before the call has run. For tests,
    // benchmarks and shutdown; the app's main thread never waits here.
    void waitForIdle();

private:
    void run(const char *name, Priority priority);

    const std::string m_name;
    const Priority m_priority;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};
