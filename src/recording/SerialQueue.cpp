#include "recording/SerialQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/CrashHandler.h"

// The thread starts with the first job: the app makes its queues at start, and
// an app that waits in the tray for a call should not keep threads for them.
SerialQueue::SerialQueue(const char *name, Priority priority) : m_name(name), m_priority(priority) {}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::async(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(m_name.c_str(), m_priority); });
    }
    m_wake.notify_one();
}

void SerialQueue::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

void SerialQueue::run(const char *name, Priority priority)
{
    CrashHandler::protectThisThread();
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
    if (priority == Priority::Background) {
        // Linux applies a nice value set for the thread id to that thread alone.
        setpriority(PRIO_PROCESS, ::gettid(), 10);
    }

    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
        if (m_jobs.empty())
            return; // stopping, and everything queued has run
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        job();
        job = nullptr; // let go of what the job held before reporting idle
        lock.lock();
        m_busy = false;
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}
