/*
 * Judges the session from environment variables alone, so it works before the application object
 * exists; only onXwayland needs that object.
 */
#include "platform/DisplaySession.h"

#include <QGuiApplication>

bool DisplaySession::isWayland()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

bool DisplaySession::onXwayland()
{
    return isWayland() && QGuiApplication::platformName() == QLatin1String("xcb");
}

QString DisplaySession::choosePlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return {};
    // Without DISPLAY there is no X server for xcb to connect to.
    if (!isWayland() || qEnvironmentVariableIsEmpty("DISPLAY"))
        return {};
    qputenv("QT_QPA_PLATFORM", "xcb");
    return QStringLiteral("xcb");
}
