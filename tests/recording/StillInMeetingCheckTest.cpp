/*
 * Checks the rules for asking whether a meeting still goes on, and the countdown to the automatic
 * stop. Times are passed in as plain values and user presence comes from a fake, so hours of quiet
 * are tested without waiting. The table covers single decisions on a fresh check, while a separate
 * test carries one check through several calls to see its window open, persist and reopen.
 */
#include <gtest/gtest.h>

#include "recording/AutoStop.h"
#include "recording/StillInMeetingCheck.h"
#include "support/FakeUserPresence.h"

using namespace std::chrono_literals;
using Reason = StillInMeetingCheck::Reason;
using ms = std::chrono::milliseconds;

namespace {

struct Case
{
    const char *name;
    std::optional<ms> windowAge; // how long ago the window opened; none: no window yet
    std::optional<ms> speechAge; // how long ago speech was last heard
    bool detectionWorks;
    bool locked;
    // Seconds since the last input; none means unknown, which does not count as away.
    std::optional<double> idle;
    std::optional<Reason> expected;
};

// Quiet time runs from the later of window opening and last speech: a window 3600 s old with
// speech 400 s ago gives 400 s. From 300 s on, a locked screen or 300 s without input gives away;
// from 600 s on, noSpeech wins whatever the presence.
const Case cases[] = {
    {"first call opens the window and asks nothing", {}, {}, true, true, 9999, {}},
    {"ten quiet minutes, user present", 600s, {}, true, false, 0, Reason::noSpeech},
    {"ten quiet minutes, user away", 600s, {}, true, true, 9999, Reason::noSpeech},
    {"just under ten minutes, user present", 600s - 1ms, {}, true, false, 0, {}},
    {"six quiet minutes, screen locked", 360s, {}, true, true, 0, Reason::away},
    {"six quiet minutes, last input two minutes ago", 360s, {}, true, false, 120, {}},
    {"five minutes and idle exactly five minutes", 300s, {}, true, false, 300, Reason::away},
    {"just under five minutes, screen locked", 300s - 1ms, {}, true, true, 9999, {}},
    {"six quiet minutes, idle time unknown", 360s, {}, true, false, std::nullopt, {}},
    {"speech before the window does not count", 180s, 720s, true, true, 9999, {}},
    {"recent speech restarts the quiet time", 3600s, 100s, true, true, 9999, {}},
    {"speech inside the window is the reference", 3600s, 400s, true, true, 9999, Reason::away},
    {"speech inside the window, user present", 3600s, 400s, true, false, 10, {}},
    {"speech detection not working", 7200s, {}, false, true, 9999, {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class StillInMeetingCheckTable : public ::testing::TestWithParam<Case>
{};

}

TEST_P(StillInMeetingCheckTable, Evaluates)
{
    const Case &c = GetParam();
    // Later than the largest age in the table (7200 s), so no computed time falls below zero.
    const ms now = 10h;
    FakeUserPresence presence;
    presence.locked = c.locked;
    presence.idle = c.idle;
    StillInMeetingCheck check(presence);
    if (c.windowAge)
        check.since = now - *c.windowAge;
    const std::optional<ms> lastSpeech = c.speechAge ? std::optional<ms>(now - *c.speechAge) : std::nullopt;

    EXPECT_EQ(check.evaluate(lastSpeech, c.detectionWorks, now), c.expected);
    // The window opens even when nothing can be decided, and never moves by itself.
    EXPECT_EQ(check.since, c.windowAge ? now - *c.windowAge : now);
}

INSTANTIATE_TEST_SUITE_P(Cases, StillInMeetingCheckTable, ::testing::ValuesIn(cases), [](const auto &info) {
    // GoogleTest accepts only letters, digits and underscores here, and names must be unique: two
    // rows differing just in punctuation would collide.
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

TEST(StillInMeetingCheck, WindowOpenedByTheFirstCallCountsFromThere)
{
    FakeUserPresence presence;
    StillInMeetingCheck check(presence);
    // Detection is off, yet this call sets the start at 1000 s, from which the next two calls
    // measure 599 s and 600 s.
    EXPECT_EQ(check.evaluate({}, false, 1000s), std::nullopt);
    EXPECT_EQ(check.evaluate({}, true, 1000s + 599s), std::nullopt);
    EXPECT_EQ(check.evaluate({}, true, 1000s + 600s), Reason::noSpeech);
    check.since.reset(); // closed by its owner (paused, stopped)
    // Measured from the old start this would be 4000 s of quiet; the reopened window starts at
    // zero.
    EXPECT_EQ(check.evaluate({}, true, 5000s), std::nullopt);
    EXPECT_EQ(check.since, 5000s);
}

TEST(StillInMeetingCheck, ReasonsKeepTheirNames)
{
    EXPECT_EQ(StillInMeetingCheck::rawValue(Reason::noSpeech), QStringLiteral("noSpeech"));
    EXPECT_EQ(StillInMeetingCheck::rawValue(Reason::away), QStringLiteral("away"));
}

TEST(AutoStop, MinutesLeftOnlyInTheLastFiveMinutes)
{
    // The stop is at 10800 s and the remaining time rounds up to whole minutes: at 10739 s, 61 s
    // are left, giving 2; at 10740 s, 60 s give 1. From the stop itself on there is no value, not
    // 0.
    const std::pair<double, std::optional<int>> cases[] = {
        {0, {}}, {10499.9, {}}, {10500, 5}, {10739, 2}, {10740, 1}, {10799.5, 1}, {10800, {}}, {10900, {}},
    };
    for (const auto &[elapsed, minutes] : cases)
        EXPECT_EQ(minutesUntilAutoStop(elapsed), minutes) << "elapsed " << elapsed;
}
