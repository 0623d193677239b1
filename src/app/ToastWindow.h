#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QPropertyAnimation;
class QQmlEngine;
class RootWindow;
class ShortcutToast;

// Shows the coordinator's toast model (text, symbol, error flag, visible) in a
// small capsule at the top centre that takes neither focus nor clicks, and
// announces each toast to assistive technologies. The model decides how long
// a toast stays; the window fades out over 0.3 s when it goes.
class ToastWindow : public QObject
{
    Q_OBJECT

public:
    // The window is built at the first toast, with the engine `engine` gives then.
    ToastWindow(std::function<QQmlEngine *()> engine, ShortcutToast *toast, QObject *parent = nullptr);
    ~ToastWindow() override;

    // Null until the first toast.
    RootWindow *window() const { return m_window; }

private Q_SLOTS:
    void follow();

private:
    void build();

    std::function<QQmlEngine *()> m_engine;
    QPointer<ShortcutToast> m_toast;
    RootWindow *m_window = nullptr;
    QPropertyAnimation *m_fade = nullptr;
};
