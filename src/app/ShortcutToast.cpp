/*
 * Holds the message on display and hides it after a delay; each show or hide advances a generation
 * number, which makes earlier pending timers do nothing.
 */
#include "app/ShortcutToast.h"

#include <QPointer>
#include <QCoro/QCoroTask>

#include "platform/Clock.h"

namespace {

QCoro::Task<> hideLater(QPointer<ShortcutToast> toast, Clock *clock, std::chrono::milliseconds after,
                        std::function<bool()> stillCurrent)
{
    // The toast may be destroyed during this sleep, hence the QPointer check after it.
    co_await clock->sleep(after);
    if (toast && stillCurrent())
        toast->hide();
}

}

ShortcutToast::ShortcutToast(Clock *clock, QObject *parent) : QObject(parent), m_clock(clock ? clock : Clock::system())
{}

void ShortcutToast::show(const QString &text, const QString &systemImage, bool isError)
{
    m_text = text;
    m_systemImage = systemImage;
    m_isError = isError;
    Q_EMIT changed();
    setVisible(true);

    // On a fresh toast shown at 0 s and 1 s, the first timer wakes at 2 s holding 1, finds 2 and
    // stops.
    const quint64 generation = ++m_generation;
    QPointer<ShortcutToast> self(this);
    const std::chrono::milliseconds after = isError ? errorShownFor : shownFor;
    auto stillCurrent = [self, generation] { return self && self->m_generation == generation; };
    hideLater(self, m_clock, after, stillCurrent);
}

void ShortcutToast::hide()
{
    ++m_generation;
    setVisible(false);
}

void ShortcutToast::setVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    Q_EMIT visibleChanged();
}
