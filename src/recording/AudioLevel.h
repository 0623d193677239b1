#pragma once

class AudioBlock;

// The level the meters show for a root-mean-square amplitude r:
// (20 × log10(max(r, 0.00001)) + 50) / 50 clamped to 0…1, so −50 dBFS and
// below is 0 and full scale is 1.
float levelFromRms(double rms);

// The level of a block: the rms of channel 0; 0 for a block without frames.
float audioLevel(const AudioBlock &block);
