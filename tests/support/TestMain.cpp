#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestProcess.h"

// The main of every GoogleTest executable: an isolated process with an application object.
int main(int argc, char *argv[])
{
    QTemporaryDir home;
    isolateTestProcess(home);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("brevanto"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
