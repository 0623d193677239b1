/*
 * Answers presence queries from public fields and counts refresh requests without changing any
 * reading, so a test must set new values itself.
 */
#pragma once

#include "platform/UserPresence.h"

// A presence whose readings the test sets directly.
class FakeUserPresence final : public UserPresence
{
public:
    bool locked = false;
    std::optional<double> idle = 0.0;
    int refreshRequests = 0;

    bool screenLocked() const override { return locked; }
    std::optional<double> idleSeconds() const override { return idle; }

protected:
    void requestRefresh() override { ++refreshRequests; }
};
