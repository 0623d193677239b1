/*
 * Converts sample amplitudes to a meter level on a decibel scale.
 */
#include "recording/AudioLevel.h"

#include <algorithm>
#include <cmath>

#include "recording/AudioBlock.h"

float levelFromRms(double rms)
{
    // The floor avoids the logarithm of zero. An rms of 0.1 is −20 dB, giving 30 / 50 = 0.6.
    const double db = 20.0 * std::log10(std::max(rms, 0.00001));
    return float(std::clamp((db + 50.0) / 50.0, 0.0, 1.0));
}

float audioLevel(const AudioBlock &block)
{
    if (block.frames() == 0)
        return 0;
    const float *samples = block.channel(0);
    double sum = 0;
    for (int i = 0; i < block.frames(); ++i)
        sum += double(samples[i]) * samples[i];
    return levelFromRms(std::sqrt(sum / block.frames()));
}
