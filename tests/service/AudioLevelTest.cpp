#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "service/AudioLevel.h"

TEST(AudioLevel, FiftyDecibelScaleClamped)
{
    const struct
    {
        float rms;
        float level;
    } cases[] = {
        {0.0f, 0.0f},      {0.00001f, 0.0f},      {0.0031623f, 0.0f}, // -50 dBFS
        {0.031623f, 0.4f},                                            // -30 dBFS
        {0.31623f, 0.8f},                                             // -10 dBFS
        {1.0f, 1.0f},      {4.0f, 1.0f},                              // over full scale stays full
        {-1.0f, 0.0f},     {std::nanf(""), 0.0f}, {std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(levelOfRms(c.rms), c.level, 1e-4) << c.rms;
}

TEST(AudioLevel, BlockLevelIsTheLevelOfItsRms)
{
    EXPECT_EQ(blockLevel({}), 0.0f);

    std::vector<float> square(1024);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 ? 1.0f : -1.0f;
    EXPECT_FLOAT_EQ(blockLevel(square), 1.0f);

    // A sine of amplitude 0.1 has an rms of 0.0707: -23 dBFS.
    std::vector<float> sine(4800);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.1f * float(std::sin(2 * M_PI * 1000.0 * double(i) / 48000.0));
    EXPECT_NEAR(blockLevel(sine), (20 * std::log10(0.1 / std::sqrt(2.0)) + 50) / 50, 1e-3);
}
