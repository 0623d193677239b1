#pragma once

#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppModelPrompt;
class Clock;

// The question on screen and the countdown that answers it when the user does
// not. The coordinator decides whether a question counts down, for how long,
// and what its answer does.
//
// Main thread only.
class PromptState : public QObject
{
    Q_OBJECT

public:
    explicit PromptState(Clock *clock, QObject *parent = nullptr);
    ~PromptState() override;

    const AppModelPrompt &current() const { return *m_current; }
    // Shows `prompt` in place of the current one; false when it is the one
    // shown already. A countdown running for the question before never answers
    // this one; the caller starts or stops this one's.
    bool show(const AppModelPrompt &prompt);

    // Counts down `delay` for the question shown now. When it runs out with
    // that question still shown and `stillWanted` still true, countdownEnded()
    // is emitted.
    void startCountdown(std::chrono::seconds delay, std::function<bool()> stillWanted);
    void stopCountdown();
    // Whole seconds left, -1 without a countdown.
    int secondsLeft() const { return m_secondsLeft; }
    // Monotonic time the question answers itself; none without a countdown.
    std::optional<std::chrono::milliseconds> answersAt() const { return m_answersAt; }

Q_SIGNALS:
    void secondsLeftChanged();
    void countdownEnded();

private:
    static QCoro::Task<> countdown(QPointer<PromptState> self, quint64 generation, std::chrono::milliseconds deadline,
                                   std::function<bool()> stillWanted);
    void setSecondsLeft(int seconds);

    Clock *m_clock;
    std::unique_ptr<AppModelPrompt> m_current; // never null
    std::optional<std::chrono::milliseconds> m_answersAt;
    int m_secondsLeft = -1;
    quint64 m_generation = 0; // a countdown of an older generation is void
};
