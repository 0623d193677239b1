/*
 * Derives the countdown from elapsed time alone, keeping no state.
 */
#include "recording/AutoStop.h"

#include <cmath>

namespace {
constexpr double warningWindowSeconds = 300.0;
}

std::optional<int> minutesUntilAutoStop(double elapsedSeconds)
{
    const double remaining = maximumRecordingDuration - elapsedSeconds;
    // At 10650 s elapsed, 150 remain, giving 3; exactly 300 left gives 5, 0 gives none.
    if (remaining > 0 && remaining <= warningWindowSeconds)
        return int(std::ceil(remaining / 60.0));
    return std::nullopt;
}
