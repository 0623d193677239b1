#pragma once

#include <QDateTime>
#include <QObject>
#include <QCoro/QCoroTask>
#include <chrono>

// Time as the models see it. Durations and deadlines come from the monotonic
// reading, never from wall-clock differences; sleeps are coroutines. Models take
// a Clock so tests can drive time (ManualClock in tests/support) instead of sleeping.
class Clock : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Monotonic time since an arbitrary origin.
    virtual std::chrono::milliseconds monotonicNow() const = 0;
    // The calendar time, for what is shown or sent (creation times, events).
    virtual QDateTime wallNow() const = 0;
    // Resumes the caller after the duration has passed on this clock.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;

    // The real clock of the process.
    static Clock *system();
};
