#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>

class UserPresence;

// Whether the screen is locked at this moment, for what serves other programs
// of the user (the bus interfaces): a locked screen means nobody the user
// vouches for sits at the computer, so no meeting content goes out and no
// recording starts on another program's word.
namespace ScreenLock {

// Takes a fresh reading where the presence can take one on demand, then
// tells whether the screen is locked. A presence gone meanwhile (the app is
// ending) counts as locked: the lock can no longer be told.
QCoro::Task<bool> lockedNow(QPointer<UserPresence> presence);

// The desktop's own reading, shared by the bus interfaces of the app.
UserPresence *desktopReading();

}
