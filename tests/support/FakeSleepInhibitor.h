#pragma once

#include "platform/SleepInhibitor.h"

// An inhibitor that only records what was asked; wake() plays a wake from sleep.
class FakeSleepInhibitor final : public SleepInhibitor
{
public:
    bool held = false;
    int acquisitions = 0;

    void acquire() override
    {
        if (!held)
            ++acquisitions;
        held = true;
    }
    void release() override { held = false; }
    bool isHeld() const override { return held; }

    void wake() { Q_EMIT machineWoke(); }
};
