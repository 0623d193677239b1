#pragma once

#include <atomic>

// Lets a capture callback deliver buffers only while its capture is meant to
// run. Each capture start gets a new, open gate; its owner closes it before
// tearing the capture down, so a callback still queued on the IO thread drops
// its buffer. A closed gate never opens again.
class AudioGate
{
public:
    bool isOpen() const { return m_open.load(std::memory_order_acquire); }
    void close() { m_open.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_open{true};
};
