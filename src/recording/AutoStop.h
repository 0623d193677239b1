#pragma once

#include <optional>

// A recording stops by itself at this length (seconds).
inline constexpr double maximumRecordingDuration = 10800.0;

// Whole minutes left before the automatic stop, counting a started minute as a
// whole one; only within the last five minutes, none otherwise.
std::optional<int> minutesUntilAutoStop(double elapsedSeconds);
