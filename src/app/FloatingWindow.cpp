#include "app/FloatingWindow.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/DisplaySession.h"

namespace {
// Qt's xcb backend reads the window type from this property (its own
// _NET_WM_WINDOW_TYPE flags; 0x800 is the notification type).
constexpr int x11NotificationType = 0x000800;
constexpr int topMargin = 12;
} // namespace

void FloatingWindow::prepare(QWindow *window, bool clickThrough)
{
    Qt::WindowFlags flags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    if (clickThrough)
        flags |= Qt::WindowTransparentForInput;
    // Under a Wayland compositor's X11 window manager a managed window goes
    // where the compositor likes (weston cascades it; Mutter may too), and a
    // notification type keeps no one above a focused window everywhere. An
    // override-redirect window stays where it is put, above the managed ones,
    // and never gets the focus; it has no frame to lose either.
    if (DisplaySession::onXwayland())
        flags |= Qt::X11BypassWindowManagerHint;
    window->setFlags(flags);
    window->setProperty("_q_xcb_wm_window_type", x11NotificationType);
}

QRect FloatingWindow::topCentre(const QRect &available, QSize size)
{
    return QRect(QPoint(available.center().x() + 1 - size.width() / 2, available.top() + topMargin), size);
}

void FloatingWindow::placeAtTopCentre(QWindow *window)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window->setPosition(topCentre(screen->availableGeometry(), window->size()).topLeft());
}
