#pragma once

#include <algorithm>
#include <memory>

#include "recording/AudioBufferView.h"

// One block of the recording chain's own stream: float32, 48 kHz,
// non-interleaved, at most 1024 frames, one channel or two (microphone in
// channel 0, call audio in channel 1). The mixer makes them; the speech
// detector and the chunk writer read them, shared and unchanged.
class AudioBlock
{
public:
    static constexpr int sampleRate = 48000;
    static constexpr int maxFrames = 1024;
    static constexpr int maxChannels = 2;
    // Blocks handed to the write and speech threads at once: about 200 ms, so each
    // wakes five times a second instead of for every block. Neither is in a hurry:
    // a take's end, a pause and a reset hand over what is under way.
    static constexpr int blocksPerHandOver = 10;

    // Silent block; channels and frames are clamped to what a block can hold.
    AudioBlock(int channels, int frames)
        : m_channels(std::clamp(channels, 1, maxChannels)), m_frames(std::clamp(frames, 0, maxFrames))
    {
        for (int c = 0; c < m_channels; ++c)
            std::fill(m_samples[c], m_samples[c] + m_frames, 0.0f);
    }

    int channels() const { return m_channels; }
    int frames() const { return m_frames; }
    float *channel(int c) { return m_samples[c]; }
    const float *channel(int c) const { return m_samples[c]; }

    static AudioFormat format(int channels) { return {sampleRate, channels, AudioFormat::SampleType::Float32, false}; }
    AudioFormat format() const { return format(m_channels); }

    AudioBufferView view() const
    {
        const void *planes[maxChannels] = {m_samples[0], m_samples[1]};
        return AudioBufferView::planar(format(), planes, m_frames);
    }

private:
    int m_channels;
    int m_frames;
    float m_samples[maxChannels][maxFrames];
};

using AudioBlockPtr = std::shared_ptr<const AudioBlock>;
