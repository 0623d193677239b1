#pragma once

#include "platform/AudioSystem.h"

// The sound server as a test sets it: every set() publishes at once, on the caller's
// thread, with the same change signals the real backend sends.
class FakeAudioSystem final : public AudioSystem
{
public:
    using AudioSystem::AudioSystem;

    // Groups the streams into processes with the given paths (pid -> path) and publishes.
    void set(AudioSnapshot next, const QHash<int, QString> &paths = {})
    {
        next.connected = true;
        next.buildProcesses([&](int pid) { return paths.value(pid); }, [](int) { return QString(); });
        publish(std::make_shared<AudioSnapshot>(std::move(next)));
    }
};
