#pragma once

#include <QObject>

// Keeps the machine awake while a meeting is recorded, and tells when it woke
// from sleep (work that waited for the network, such as uploads, goes on then).
// Main thread only.
class SleepInhibitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Asks the system not to sleep or go idle until release(). Does nothing
    // while already held; never waits.
    virtual void acquire() = 0;
    // Lets the system sleep again. Does nothing when not held.
    virtual void release() = 0;
    // Between acquire() and release(), whether or not the system granted it.
    virtual bool isHeld() const = 0;

Q_SIGNALS:
    void machineWoke();
};
