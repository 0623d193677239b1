#pragma once

#include <QtGlobal>
#include <array>
#include <chrono>
#include <cstdint>

#include "recording/AudioFormat.h"

// Samples a capture callback hands on, without copying them: either one
// interleaved run of frames × channels samples, or one run per channel. The
// memory stays the caller's and must outlive the call it is passed to.
class AudioBufferView
{
public:
    AudioBufferView() = default;

    static AudioBufferView interleaved(AudioFormat format, const void *data, qsizetype frames)
    {
        AudioBufferView view;
        format.interleaved = true;
        view.m_format = format;
        view.m_frames = data ? frames : 0;
        view.m_planes[0] = static_cast<const uint8_t *>(data);
        return view;
    }

    // channels[i] for i < format.channels; formats with more than
    // AudioFormat::maxChannels channels give an empty view.
    static AudioBufferView planar(AudioFormat format, const void *const *channels, qsizetype frames)
    {
        AudioBufferView view;
        format.interleaved = false;
        view.m_format = format;
        if (!channels || format.channels < 1 || format.channels > AudioFormat::maxChannels)
            return view;
        for (int c = 0; c < format.channels; ++c) {
            if (!channels[c])
                return view;
            view.m_planes[c] = static_cast<const uint8_t *>(channels[c]);
        }
        view.m_frames = frames;
        return view;
    }

    // When the first frame was captured, on the steady clock (CLOCK_MONOTONIC);
    // zero when the capture does not know. Lets the mixer place each source's
    // audio on the recording's timeline instead of trusting arrival order.
    std::chrono::nanoseconds captureTime() const { return m_captureTime; }
    AudioBufferView withCaptureTime(std::chrono::nanoseconds time) const
    {
        AudioBufferView view = *this;
        view.m_captureTime = time;
        return view;
    }

    // Set on the first buffer after the capture's times stepped (the server lost or
    // handed over samples without a hole): the capture time, on the new times, of the
    // first sample the step moved, which may lie in buffers delivered before. Zero
    // otherwise. Lets the mixer move what it still holds from there on.
    std::chrono::nanoseconds stepStart() const { return m_stepStart; }
    AudioBufferView withStepStart(std::chrono::nanoseconds time) const
    {
        AudioBufferView view = *this;
        view.m_stepStart = time;
        return view;
    }

    const AudioFormat &format() const { return m_format; }
    qsizetype frames() const { return m_frames; }
    bool isEmpty() const { return m_frames <= 0; }

    // One pointer (interleaved) or one per channel (planar).
    int planeCount() const { return m_format.interleaved ? 1 : m_format.channels; }
    const uint8_t *const *planes() const { return m_planes.data(); }
    const float *floatPlane(int i) const { return reinterpret_cast<const float *>(m_planes[i]); }
    // Samples in each plane.
    qsizetype samplesPerPlane() const { return m_format.interleaved ? m_frames * m_format.channels : m_frames; }

private:
    AudioFormat m_format;
    qsizetype m_frames = 0;
    std::chrono::nanoseconds m_captureTime{0};
    std::chrono::nanoseconds m_stepStart{0};
    std::array<const uint8_t *, AudioFormat::maxChannels> m_planes{};
};
