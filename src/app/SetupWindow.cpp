#include "app/SetupWindow.h"

void SetupWindow::show()
{
    ++m_timesShown;
    setOpen(true);
    emit showRequested();
}

void SetupWindow::close()
{
    if (!m_open)
        return;
    setOpen(false);
    emit closeRequested();
}

void SetupWindow::setOpen(bool open)
{
    if (m_open == open)
        return;
    m_open = open;
    emit isOpenChanged();
}
