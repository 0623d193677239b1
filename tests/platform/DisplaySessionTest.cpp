/*
 * Runs a table of session environments through DisplaySession and checks both the detected session
 * type and the QT_QPA_PLATFORM left behind. The variables belong to the whole process, so they are
 * saved before the loop and put back after it.
 */
#include <gtest/gtest.h>

#include "platform/DisplaySession.h"

// The platform the app picks before its application object exists, from the
// session's environment.
TEST(DisplaySession, RunsOnXwaylandOnAWaylandSessionUnlessTheUserChose)
{
    struct Case
    {
        const char *name;
        const char *waylandDisplay;
        const char *sessionType;
        const char *display;
        const char *platform; // QT_QPA_PLATFORM before
        const char *chosen;   // and after
    };
    // A nullptr means the variable is unset. Only a Wayland session that also has DISPLAY, with no
    // platform set beforehand, ends up with xcb.
    const Case cases[] = {
        {"Wayland with Xwayland", "wayland-0", "wayland", ":0", nullptr, "xcb"},
        {"Wayland socket only", "wayland-0", nullptr, ":1", nullptr, "xcb"},
        {"Wayland without Xwayland", "wayland-0", "wayland", nullptr, nullptr, nullptr},
        {"the user's choice stands", "wayland-0", "wayland", ":0", "wayland", "wayland"},
        {"X11 session", nullptr, "x11", ":0", nullptr, nullptr},
    };
    const auto set = [](const char *name, const char *value) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    };
    const QByteArray saved[] = {qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_SESSION_TYPE"), qgetenv("DISPLAY"),
                                qgetenv("QT_QPA_PLATFORM")};
    for (const Case &c : cases) {
        set("WAYLAND_DISPLAY", c.waylandDisplay);
        set("XDG_SESSION_TYPE", c.sessionType);
        set("DISPLAY", c.display);
        set("QT_QPA_PLATFORM", c.platform);
        EXPECT_EQ(DisplaySession::isWayland(), c.waylandDisplay != nullptr) << c.name;
        DisplaySession::choosePlatform();
        // A null chosen compares equal to an empty value too, so this doesn't tell unset from
        // empty.
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray(c.chosen)) << c.name;
    }
    const char *names[] = {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DISPLAY", "QT_QPA_PLATFORM"};
    // isNull() separates a variable that was unset from one set to an empty string.
    for (int i = 0; i < 4; ++i)
        set(names[i], saved[i].isNull() ? nullptr : saved[i].constData());
}
