#pragma once

#include <QObject>
#include <chrono>
#include <optional>

class UserPresence;

// Notices long quiet stretches in a running recording and says why the user
// should be asked whether the meeting is still going on. Times are monotonic
// clock readings (Clock::monotonicNow()). Main thread only.
class StillInMeetingCheck
{
    Q_GADGET
public:
    enum class Reason {
        noSpeech, // nobody spoke for a long time
        away,     // nobody spoke for a while and the user has left the computer
    };
    Q_ENUM(Reason)

    using Instant = std::chrono::milliseconds;

    static constexpr std::chrono::seconds quietWhileAway{300};
    static constexpr std::chrono::seconds quietLimit{600};
    static constexpr double awayIdleSeconds = 300.0;

    explicit StillInMeetingCheck(UserPresence &presence);

    // The start of the current observation window; none while no window is open.
    // The owner closes it when there is nothing to watch (no recording, paused,
    // switched off) and moves it to now when the user says the meeting goes on.
    std::optional<Instant> since;

    // Opens the window at `now` when none is open. Speech from before the window
    // does not count; without working speech detection there is never a reason.
    std::optional<Reason> evaluate(std::optional<Instant> lastSpeechAt, bool speechDetectionWorks, Instant now);

    // "noSpeech" or "away", as logs and prompts name the reason.
    static QString rawValue(Reason reason);

private:
    UserPresence &m_presence;
};
