#pragma once

#include <cstddef>
#include <vector>

// Captured audio handed from a capture thread to its owner: 32-bit float samples,
// one plane per channel. The capture reuses its buffer: the owner consumes or copies
// it before the callback returns.
struct PcmBuffer
{
    int sampleRate = 48000;
    int channels = 1;
    int frames = 0;
    std::vector<float> samples; // channel-major: channel c starts at c * frames

    const float *channel(int c) const { return samples.data() + std::size_t(c) * std::size_t(frames); }
    float *channel(int c) { return samples.data() + std::size_t(c) * std::size_t(frames); }

    // Sizes the planes for frames frames; keeps the allocation when it is large enough.
    void reshape(int rate, int channelCount, int frameCount)
    {
        sampleRate = rate;
        channels = channelCount;
        frames = frameCount;
        samples.resize(std::size_t(channelCount) * std::size_t(frameCount));
    }
};
