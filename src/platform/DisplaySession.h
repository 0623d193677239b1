#pragma once

#include <QString>

// The kind of graphical session the app runs in, and the Qt platform it runs on.
//
// A Wayland compositor does not let a client place its windows nor keep one
// above the others without the focus, and GNOME offers no protocol for it at
// all; KDE's layer-shell has no Qt 6 client library on the distributions we
// build for. Xwayland windows keep their X11 behaviour under every compositor:
// placed where asked, stacked above, no focus. So on a Wayland session with
// Xwayland the whole app runs as an X client (the toolkit runs one platform per
// process), unless the user chose a platform with QT_QPA_PLATFORM.
namespace DisplaySession {

// WAYLAND_DISPLAY is set or the login session says it is a Wayland session.
bool isWayland();
// Whether the app runs as an X client of a Wayland session's Xwayland.
bool onXwayland();
// Before the application object: picks xcb on a Wayland session with Xwayland
// (DISPLAY set) when QT_QPA_PLATFORM is not set. Returns the platform chosen
// (empty: left to the toolkit).
QString choosePlatform();

} // namespace DisplaySession
