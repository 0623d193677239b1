#pragma once

#include <memory>
#include <vector>

#include "recording/AudioBufferView.h"

struct SwrContext;

// Converts one stream of buffers to mono float at one rate (the mixer's 48 kHz,
// or the speech detector's analysis rate) with FFmpeg's resampler, keeping its
// filter state from buffer to buffer. Every input channel weighs the same in
// the mono result, whatever the channel count.
class SampleConverter
{
public:
    // Null when the format cannot be converted.
    static std::unique_ptr<SampleConverter> create(const AudioFormat &input, int outputRate = 48000);
    ~SampleConverter();

    const AudioFormat &input() const { return m_input; }

    // Appends the converted samples of buffer (in the input format) to out.
    // False on a conversion error; out is then as it was.
    bool convert(const AudioBufferView &buffer, std::vector<float> &out);

private:
    SampleConverter(const AudioFormat &input, SwrContext *context);

    AudioFormat m_input;
    SwrContext *m_context;
};
