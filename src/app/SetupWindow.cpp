/*
 * Turns show and close calls into signals, updating the open flag first so slots read the new
 * state.
 */
#include "app/SetupWindow.h"

void SetupWindow::show()
{
    ++m_timesShown;
    setOpen(true);
    Q_EMIT showRequested();
}

void SetupWindow::close()
{
    if (!m_open)
        return;
    setOpen(false);
    Q_EMIT closeRequested();
}

void SetupWindow::setOpen(bool open)
{
    if (m_open == open)
        return;
    m_open = open;
    Q_EMIT isOpenChanged();
}
