#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <optional>

#include "recording/StillInMeetingCheck.h"

class AppModelPrompt;
class Clock;
class MeetingRecorder;
class PromptState;
class UserPresence;

// Watches a running recording for long quiet stretches and asks whether the
// user is still in a meeting; takes the question back when someone speaks, the
// recording pauses or ends, or the check is switched off. It wakes every
// interval only while a recording runs, so an idle app has no timer of its own.
//
// Main thread only.
class StillInMeetingWatch : public QObject
{
    Q_OBJECT

public:
    // What the watch reads, and its two ways to change the question on screen.
    struct Inputs
    {
        Clock *clock = nullptr;
        UserPresence *presence = nullptr;
        MeetingRecorder *recorder = nullptr;
        const PromptState *prompt = nullptr;
        // Shows `prompt` in place of the current question.
        std::function<void(const AppModelPrompt &prompt)> show;
        // Takes the still-in-meeting question shown back; `answer` says why
        // ("keep", "stop", "speech", "paused", ...), as the question's answer is reported.
        std::function<void(const QString &answer)> withdraw;
    };

    // How often a running recording is checked.
    static constexpr std::chrono::seconds interval{5};
    // How long the question waits for the user before the recording stops.
    static constexpr std::chrono::seconds answerDelay{60};

    explicit StillInMeetingWatch(Inputs inputs, QObject *parent = nullptr);

    // One turn of the check: asks, takes back, or leaves the question as it is.
    void check();
    // When the question shown is a still-in-meeting one: takes it back, answered with `answer`.
    void withdraw(const QString &answer);
    // The user said the meeting goes on: the quiet time counts from now.
    void keepRecording();

    // The quiet time and the reasons to ask.
    const StillInMeetingCheck &quietCheck() const { return m_check; }

private:
    void tickWhileRecording();
    static QCoro::Task<> loop(QPointer<StillInMeetingWatch> self, Clock *clock);

    Inputs m_in;
    StillInMeetingCheck m_check;
    bool m_ticking = false;
    std::optional<std::chrono::milliseconds> m_askedAt;
};
