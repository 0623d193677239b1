#include <QApplication>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

#include "support/TestProcess.h"
#include "support/TestDisplay.h"

// The main of test executables that need a real display: each run gets its own
// Xvfb with the tray host trayer (tests that want no tray host stop it), or with
// BREVANTO_DISPLAY_SERVER=wayland its own headless compositor with Xwayland and
// no tray host (a Wayland desktop has no XEmbed tray), then an isolated process
// with an application object on that display.
TestDisplay *testDisplay = nullptr;

int main(int argc, char *argv[])
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;

    QTemporaryDir home;
    std::unique_ptr<TestDisplay> display;
    if (!listing) {
        const bool wayland = TestDisplay::requested() == TestDisplay::Server::Wayland;
        display = std::make_unique<TestDisplay>(wayland ? TestDisplay::Tray::None : TestDisplay::Tray::Trayer);
        if (!display->isRunning()) {
            std::fprintf(stderr, "the test display (%s) did not start\n", wayland ? "weston" : "Xvfb");
            return 1;
        }
        testDisplay = display.get();
    }
    isolateTestProcess(home);
#ifdef BREVANTO_TEST_SCALE_FACTOR
    // A scaled screen, as a desktop at 150 % or 200 % gives the app.
    qputenv("QT_SCALE_FACTOR", BREVANTO_TEST_SCALE_FACTOR);
#endif

    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("brevanto"));
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    testDisplay = nullptr;
    return result;
}
