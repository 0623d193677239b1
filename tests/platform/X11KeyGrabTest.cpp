#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/GlobalShortcut.h"
#include "platform/UserDefaults.h"
#include "platform/X11KeyGrab.h"
#include "support/TestDisplay.h"

// The X11 fallback of the global shortcut, on a real X server with real key events.
TEST(X11KeyGrab, RunsAtKeyUpOnceEvenWithLockKeysOrWhileHeld)
{
    ASSERT_TRUE(X11KeyGrab::available());
    X11KeyGrab grab;
    ASSERT_TRUE(grab.bind(GlobalShortcut::defaultToggleRecording()));
    QSignalSpy released(&grab, &GlobalShortcut::released);

    TestDisplay::xdotool({"keydown", "ctrl+alt+super+r"});
    QTest::qWait(100);
    EXPECT_EQ(released.count(), 0) << "runs at key-up, not while the keys go down";
    TestDisplay::xdotool({"keyup", "ctrl+alt+super+r"});
    QTRY_COMPARE(released.count(), 1);

    // Num Lock on: still the same shortcut.
    TestDisplay::xdotool({"key", "Num_Lock"});
    TestDisplay::xdotool({"key", "ctrl+alt+super+r"});
    QTRY_COMPARE(released.count(), 2);
    TestDisplay::xdotool({"key", "Num_Lock"});

    // Other combinations pass by.
    TestDisplay::xdotool({"key", "ctrl+alt+r", "ctrl+super+r"});
    QTest::qWait(200);
    EXPECT_EQ(released.count(), 2);
}

TEST(X11KeyGrab, UnbindsAndRebindsToTheUsersChoice)
{
    X11KeyGrab grab;
    QSignalSpy released(&grab, &GlobalShortcut::released);
    ASSERT_TRUE(grab.bind(QKeySequence(QStringLiteral("Ctrl+Shift+F9"))));
    TestDisplay::xdotool({"key", "ctrl+alt+super+r"});
    TestDisplay::xdotool({"key", "ctrl+shift+F9"});
    QTRY_COMPARE(released.count(), 1);

    ASSERT_TRUE(grab.bind(QKeySequence()));
    TestDisplay::xdotool({"key", "ctrl+shift+F9"});
    QTest::qWait(200);
    EXPECT_EQ(released.count(), 1);
}

TEST(GlobalShortcut, StoredChoiceDefaultsToCtrlAltSuperRAndCanBeCleared)
{
    const QString name = QString::fromLatin1(GlobalShortcut::toggleRecording);
    UserDefaults::remove(name);
    EXPECT_EQ(GlobalShortcut::stored(name), QKeySequence(QStringLiteral("Ctrl+Alt+Meta+R")));
    UserDefaults::setValue(name, QStringLiteral("Ctrl+Shift+F9"));
    EXPECT_EQ(GlobalShortcut::stored(name), QKeySequence(QStringLiteral("Ctrl+Shift+F9")));
    UserDefaults::setValue(name, QString());
    EXPECT_TRUE(GlobalShortcut::stored(name).isEmpty());
    for (const char *bad : {"not a key", "Ctrl+R, Ctrl+S"}) {
        UserDefaults::setValue(name, QString::fromLatin1(bad));
        EXPECT_TRUE(GlobalShortcut::stored(name).isEmpty()) << bad;
    }
    UserDefaults::remove(name);
}

// On a Wayland session an X key grab would see only the keys typed into X
// windows: without the portal there is no backend (the app then says to bind
// `brevanto --toggle-recording`), never the grab.
TEST(GlobalShortcut, NoKeyGrabOnAWaylandSession)
{
    ASSERT_TRUE(X11KeyGrab::available());
    const QString name = QString::fromLatin1(GlobalShortcut::toggleRecording);
    EXPECT_EQ(GlobalShortcut::forDesktop(name, QStringLiteral("test"))->backendName(), X11KeyGrab().backendName())
        << "the session bus of the fixtures has no portal";
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(GlobalShortcut::forDesktop(name, QStringLiteral("test")), nullptr);
    qunsetenv("WAYLAND_DISPLAY");
}
