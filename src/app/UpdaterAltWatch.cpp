/*
 * An application-wide event filter, installed only while active, feeds a one-way latch: the
 * keyboard state at activation and later key, mouse and hover events all lead to see(), which
 * signals once.
 */
#include "app/UpdaterAltWatch.h"

#include <QGuiApplication>
#include <QInputEvent>
#include <QKeyEvent>

UpdaterAltWatch::UpdaterAltWatch(QObject *parent) : QObject(parent) {}

UpdaterAltWatch::~UpdaterAltWatch()
{
    setActive(false);
}

void UpdaterAltWatch::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    if (active) {
        // An Alt already held when watching starts may send no new press, so the current state is
        // asked for once. seenChanged can therefore come before activeChanged.
        if (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier)
            see();
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
    Q_EMIT activeChanged();
}

void UpdaterAltWatch::see()
{
    if (m_seen)
        return;
    m_seen = true;
    Q_EMIT seenChanged();
}

bool UpdaterAltWatch::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The key is compared as well as the modifiers because modifiers() on Alt's own release no
        // longer contains Alt.
        if (key->key() == Qt::Key_Alt || (key->modifiers() & Qt::AltModifier))
            see();
        break;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::HoverMove:
        if (static_cast<QInputEvent *>(event)->modifiers() & Qt::AltModifier)
            see();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
