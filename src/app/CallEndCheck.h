#pragma once

#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>

class Clock;

// The short wait after the recorded call's application let go of the
// microphone: a call that really ended stays off it, while one that only
// switched devices comes back within the wait and cancels it. Only the wait
// that was started last can end; what its end means is the caller's.
//
// Main thread only.
class CallEndCheck : public QObject
{
    Q_OBJECT

public:
    CallEndCheck(Clock *clock, std::chrono::seconds delay, QObject *parent = nullptr);

    // Waits, then runs `ended` unless the wait was cancelled or replaced.
    void start(std::function<void()> ended);
    void cancel();
    bool pending() const { return m_pending; }

private:
    static QCoro::Task<> wait(QPointer<CallEndCheck> self, quint64 generation, std::function<void()> ended);

    Clock *m_clock;
    std::chrono::seconds m_delay;
    bool m_pending = false;
    quint64 m_generation = 0; // a wait of an older generation ends silently
};
