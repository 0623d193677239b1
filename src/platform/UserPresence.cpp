/*
 * Judges absence from the latest reading, then asks for the next one.
 */
#include "platform/UserPresence.h"

bool UserPresence::userIsAway(double idleSeconds)
{
    const bool locked = screenLocked();
    const std::optional<double> idle = this->idleSeconds();
    requestRefresh();
    return locked || (idle && *idle >= idleSeconds);
}
