#pragma once

// The layout of captured samples as a capture stream delivers them. The mixer
// converts whatever arrives here to its own 48 kHz float stream.
struct AudioFormat
{
    enum class SampleType { Float32, Int16 };

    // Beyond these a format is refused rather than handed to the converter.
    static constexpr int minSampleRate = 1000;
    static constexpr int maxSampleRate = 768000;
    static constexpr int maxChannels = 32;

    int sampleRate = 0;
    int channels = 0;
    SampleType sampleType = SampleType::Float32;
    bool interleaved = true;

    bool isValid() const
    {
        return sampleRate >= minSampleRate && sampleRate <= maxSampleRate && channels >= 1 && channels <= maxChannels;
    }
    int bytesPerSample() const { return sampleType == SampleType::Float32 ? 4 : 2; }

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};
