#pragma once

#include <span>

// Loudness as the level meters show it: the root mean square of a block on a
// 50 dB scale, 0 at -50 dBFS and below, 1 at full scale.
float levelOfRms(float rms);

// levelOfRms of the block's root mean square; 0 for an empty block.
float blockLevel(std::span<const float> samples);
