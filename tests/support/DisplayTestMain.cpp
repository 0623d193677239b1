#include <QApplication>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

#include "support/TestProcess.h"
#include "support/XvfbDisplay.h"

// The main of test executables that need a real X server: each run gets its
// own Xvfb with the tray host trayer (tests that want no tray host stop it),
// then an isolated process with an application object on that display.
XvfbDisplay *testDisplay = nullptr;

int main(int argc, char *argv[])
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;

    QTemporaryDir home;
    std::unique_ptr<XvfbDisplay> display;
    if (!listing) {
        display = std::make_unique<XvfbDisplay>(XvfbDisplay::Tray::Trayer);
        if (!display->isRunning()) {
            std::fprintf(stderr, "the test display (Xvfb) did not start\n");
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
