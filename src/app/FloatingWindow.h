#pragma once

#include <QRect>
#include <QWindow>

// What the prompt panel and the toast share: a frameless window above the
// others that never takes the keyboard focus (on X11 a notification-type
// window; on a Wayland session's Xwayland one the window manager leaves alone),
// hung at the top centre of the
// primary screen, 12 pixels below its available area's top.
namespace FloatingWindow {

// Sets the flags and the X11 window type; before the window is first shown.
void prepare(QWindow *window, bool clickThrough);
// Moves the window to the top centre of the primary screen (unchanged without one).
void placeAtTopCentre(QWindow *window);
// Where placeAtTopCentre puts a window of the given size.
QRect topCentre(const QRect &available, QSize size);

} // namespace FloatingWindow
