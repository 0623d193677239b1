#pragma once

#include "platform/NetworkMonitor.h"

// A network path the test sets: set() reports the new path like the desktop would.
class FakeNetworkMonitor final : public NetworkMonitor
{
public:
    explicit FakeNetworkMonitor(Path path = {}) : m_path(path) {}

    Path current() const override { return m_path; }

    void set(Path path)
    {
        m_path = path;
        Q_EMIT pathChanged(path);
    }

private:
    Path m_path;
};
