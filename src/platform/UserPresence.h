#pragma once

#include <QObject>
#include <optional>

// Whether the user is at the computer: the screen lock and the time since the
// last input event. Callers ask synchronously on the main thread and must never
// wait on the desktop, so answers come from the latest reading; every question
// also asks the backend for a fresh reading in the background, so a caller that
// asks periodically sees the state of its previous turn at the latest.
class UserPresence : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The screen is locked, or no input came for at least idleSeconds. An idle
    // time the desktop does not report counts as present.
    bool userIsAway(double idleSeconds);

    virtual bool screenLocked() const = 0;
    // Seconds since the last input event of any kind; none when unknown.
    virtual std::optional<double> idleSeconds() const = 0;

protected:
    // Starts a new reading for the next question. Must return at once.
    virtual void requestRefresh() {}
};
