/*
 * Mirrors the toast model in one window that is built on first use and then reused. Both model
 * signals lead to follow(), which either shows the window at full opacity or starts the fade that
 * ends by hiding it.
 */
#include "app/ToastWindow.h"

#include <QAccessible>
#include <QPropertyAnimation>
#include <QQuickItem>

#include "app/FloatingWindow.h"
#include "app/RootWindow.h"
#include "app/ShortcutToast.h"

ToastWindow::ToastWindow(std::function<QQmlEngine *()> engine, ShortcutToast *toast, QObject *parent)
    : QObject(parent), m_engine(std::move(engine)), m_toast(toast)
{
    if (toast) {
        // A new message (also while one shows) is shown, moved for its size and announced.
        connect(toast, &ShortcutToast::changed, this, &ToastWindow::follow);
        connect(toast, &ShortcutToast::visibleChanged, this, &ToastWindow::follow);
    }
}

void ToastWindow::build()
{
    m_window = new RootWindow(m_engine(), QStringLiteral("ToastWindow"),
                              {{QStringLiteral("toast"), QVariant::fromValue(m_toast.data())}});
    m_window->setObjectName(QStringLiteral("toastWindow"));
    m_window->setColor(Qt::transparent);
    m_window->setTitle(QStringLiteral("Brevanto"));
    FloatingWindow::prepare(m_window, true);
    m_window->setFixedToContent(true);
    // The content can change size while shown; a hidden window is placed by follow() before it
    // appears.
    connect(m_window, &RootWindow::contentSizeChanged, this, [this] {
        if (m_window->isVisible())
            FloatingWindow::placeAtTopCentre(m_window);
    });

    m_fade = new QPropertyAnimation(m_window, "opacity", this);
    m_fade->setDuration(300);
    m_fade->setEndValue(0.0);
    // Stopping the animation early does not emit finished, so a toast that arrives during the fade
    // is not hidden.
    connect(m_fade, &QPropertyAnimation::finished, m_window, &QWindow::hide);
}

ToastWindow::~ToastWindow()
{
    delete m_window;
}

void ToastWindow::follow()
{
    if (!m_toast)
        return;
    if (!m_toast->isVisible()) {
        // follow() can run again during the fade; restarting it would draw out the toast's exit.
        if (m_window && m_window->isVisible() && m_fade->state() != QAbstractAnimation::Running) {
            m_fade->setStartValue(m_window->opacity());
            m_fade->start();
        }
        return;
    }
    if (!m_window)
        build();
    // Must come before the opacity is set, or a running fade would lower it again and hide the new
    // toast.
    m_fade->stop();
    QQuickItem *view = m_window->view();
    m_window->setOpacity(1.0);
    FloatingWindow::placeAtTopCentre(m_window);
    m_window->show();
    if (view) {
        // Screen readers speak an alert when it appears; Qt 6.4 has no announcement event.
        QAccessibleEvent event(view, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}
