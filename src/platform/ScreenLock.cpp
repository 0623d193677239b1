#include "platform/ScreenLock.h"

#include "platform/DesktopPresence.h"

namespace ScreenLock {

QCoro::Task<bool> lockedNow(QPointer<UserPresence> presence)
{
    if (!presence)
        co_return true;
    // A reading taken a while ago says nothing about now: take a fresh one.
    if (auto *desktop = qobject_cast<DesktopPresence *>(presence.data()))
        co_await desktop->refresh();
    co_return !presence || presence->screenLocked();
}

UserPresence *desktopReading()
{
    static DesktopPresence *presence = new DesktopPresence(DesktopPresence::desktopSources());
    return presence;
}

}
