#include "service/AudioLevel.h"

#include <algorithm>
#include <cmath>

float levelOfRms(float rms)
{
    // NaN would survive max() and clamp(); a broken block shows as silence.
    if (!(rms > 0.00001f))
        rms = 0.00001f;
    return std::clamp((20.0f * std::log10(rms) + 50.0f) / 50.0f, 0.0f, 1.0f);
}

float blockLevel(std::span<const float> samples)
{
    if (samples.empty())
        return 0.0f;
    double sum = 0.0;
    for (float s : samples)
        sum += double(s) * double(s);
    return levelOfRms(float(std::sqrt(sum / double(samples.size()))));
}
