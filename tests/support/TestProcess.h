#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

// Gives a test process its own config, data, cache and state folders below home,
// so settings and recordings never leak from one test into the next, and draws
// offscreen unless QT_QPA_PLATFORM says otherwise. Call before the application
// object exists.
inline void isolateTestProcess(const QTemporaryDir &home)
{
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString dir = home.path() + QLatin1Char('/') + QLatin1String(var);
        QDir().mkpath(dir);
        qputenv(var, dir.toLocal8Bit());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
