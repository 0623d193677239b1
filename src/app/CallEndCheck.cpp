/*
 * Runs a callback after a delay unless a cancel or a newer start has moved the generation on.
 */
#include "app/CallEndCheck.h"

#include "platform/Clock.h"

CallEndCheck::CallEndCheck(Clock *clock, std::chrono::seconds delay, QObject *parent)
    : QObject(parent), m_clock(clock), m_delay(delay)
{}

void CallEndCheck::start(std::function<void()> ended)
{
    m_pending = true;
    wait(QPointer<CallEndCheck>(this), ++m_generation, std::move(ended));
}

void CallEndCheck::cancel()
{
    m_pending = false;
    ++m_generation;
}

QCoro::Task<> CallEndCheck::wait(QPointer<CallEndCheck> self, quint64 generation, std::function<void()> ended)
{
    co_await self->m_clock->sleep(self->m_delay);
    // After start, cancel, start, pending is true again; only the generation, 1 against 3, stops
    // the first wait.
    if (!self || !self->m_pending || self->m_generation != generation)
        co_return;
    // Cleared first, so a start() made inside `ended` stays pending.
    self->m_pending = false;
    ended();
}
