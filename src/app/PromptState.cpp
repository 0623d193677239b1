/*
 * Holds the question shown and runs its countdown as a coroutine on the given clock. Each start or
 * stop raises m_generation, and a coroutine that wakes with an older number ends without a word.
 */
#include "app/PromptState.h"

#include "app/AppModel.h"
#include "platform/Clock.h"

PromptState::PromptState(Clock *clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_current(std::make_unique<AppModelPrompt>())
{}

PromptState::~PromptState() = default;

bool PromptState::show(const AppModelPrompt &prompt)
{
    if (prompt == *m_current)
        return false;
    *m_current = prompt;
    return true;
}

void PromptState::stopCountdown()
{
    ++m_generation;
    m_answersAt.reset();
    setSecondsLeft(-1);
}

// Stopping first gives this countdown a generation of its own and voids the one before.
void PromptState::startCountdown(std::chrono::seconds delay, std::function<bool()> stillWanted)
{
    stopCountdown();
    const auto deadline = m_clock->monotonicNow() + delay;
    m_answersAt = deadline;
    setSecondsLeft(int(delay.count()));
    countdown(QPointer<PromptState>(this), m_generation, deadline, std::move(stillWanted));
}

void PromptState::setSecondsLeft(int seconds)
{
    if (m_secondsLeft == seconds)
        return;
    m_secondsLeft = seconds;
    Q_EMIT secondsLeftChanged();
}

// Static, with a guarded pointer, because the object may be destroyed during a sleep.
QCoro::Task<> PromptState::countdown(QPointer<PromptState> self, quint64 generation, std::chrono::milliseconds deadline,
                                     std::function<bool()> stillWanted)
{
    Clock *clock = self->m_clock;
    QPointer<Clock> clockAlive(clock);
    const AppModelPrompt armed = *self->m_current;
    // Ticks once a second so the question shows the seconds left.
    while (true) {
        const auto now = clock->monotonicNow();
        if (now >= deadline)
            break;
        const auto left = deadline - now;
        // Sleeps to the next whole second before the deadline: with 4300 ms left it waits 300 ms,
        // then full seconds.
        const auto untilTick = left % std::chrono::milliseconds(1000);
        co_await clock->sleep(untilTick.count() > 0 ? untilTick : std::chrono::milliseconds(1000));
        if (!self || !clockAlive || self->m_generation != generation)
            co_return;
        const auto remaining = deadline - clock->monotonicNow();
        // Rounds up, so 3001 ms shows 4 and 3000 ms shows 3; zero appears only at the deadline.
        self->setSecondsLeft(int(std::max<qint64>(0, (remaining.count() + 999) / 1000)));
    }
    // The comparison also catches a question replaced by show() without a new start or stop.
    if (!self || self->m_generation != generation || *self->m_current != armed)
        co_return;
    if (!stillWanted())
        co_return;
    Q_EMIT self->countdownEnded();
}
