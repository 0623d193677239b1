#include "app/FloatingWindow.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
// Qt's xcb backend reads the window type from this property (its own
// _NET_WM_WINDOW_TYPE flags; 0x800 is the notification type).
constexpr int x11NotificationType = 0x000800;
constexpr int topMargin = 12;
} // namespace

void FloatingWindow::prepare(QWindow *window, bool clickThrough)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                            | Qt::WindowDoesNotAcceptFocus;
    if (clickThrough)
        flags |= Qt::WindowTransparentForInput;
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
