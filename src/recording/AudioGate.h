#pragma once

#include <shared_mutex>

// Lets a capture callback deliver buffers only while its capture is meant to
// run. Each capture start gets a new, open gate; its owner closes it before
// tearing the capture down. close() waits for a delivery under way, so once it
// returns no buffer reaches the receiver, whose handler may then go away. A
// closed gate never opens again.
class AudioGate
{
public:
    bool isOpen() const
    {
        std::shared_lock lock(m_mutex);
        return m_open;
    }
    // Runs work (a delivery; keep it brief) unless the gate is closed.
    template<typename Work> void pass(Work &&work) const
    {
        std::shared_lock lock(m_mutex);
        if (m_open)
            work();
    }
    void close()
    {
        std::unique_lock lock(m_mutex);
        m_open = false;
    }

private:
    mutable std::shared_mutex m_mutex;
    bool m_open = true;
};
