#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Each test process gets its own config, data and cache folders, so settings and
// recordings never leak from one test into the next.
int main(int argc, char *argv[])
{
    QTemporaryDir home;
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QByteArray dir = (home.path() + QLatin1Char('/') + QLatin1String(var)).toLocal8Bit();
        QDir().mkpath(QString::fromLocal8Bit(dir));
        qputenv(var, dir);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("brevanto"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
