#pragma once

#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

class QQmlEngine;
class QQuickItem;

// A top-level window hosting one root view of the app (an Item from the QML
// module, sized by its implicit size): the view is built when the window is
// first shown, and the window follows the view's size.
class RootWindow : public QQuickWindow
{
    Q_OBJECT

public:
    // `component` is the QML type name ("MenuContent"); `initial` its properties.
    RootWindow(QQmlEngine *engine, QString component, QVariantMap initial, QWindow *parent = nullptr);
    ~RootWindow() override;

    // The view, built on first use; null when it failed to load (logged).
    QQuickItem *view();
    // Builds a fresh view in place of the current one (the prompt panel shows
    // each question with a new view).
    QQuickItem *rebuild(const QVariantMap &initial);
    // Fixes the window's size to the view's (no resizing beyond the content).
    void setFixedToContent(bool fixed)
    {
        m_fixed = fixed;
        fitToContent();
    }
    // The most room the window may take: the screen's available area unless
    // a smaller room is given (a popup between its icon and the screen's edge).
    void setRoom(const QSize &room);
    // Calls a QML function of the view, when it has one.
    void callView(const char *function);
    // From a press on the view's background: the window follows the pointer
    // until the button is let go. On X11 it moves itself, which involves no
    // window manager and so never hands it the focus (and works for windows no
    // manager handles); on Wayland, where a client cannot place itself, the
    // compositor moves it.
    Q_INVOKABLE void startMove();

Q_SIGNALS:
    void closed();
    void contentSizeChanged();

protected:
    bool event(QEvent *event) override;

private:
    void fitToContent();
    void applyPalette();

    QQmlEngine *m_engine;
    QString m_component;
    QVariantMap m_initial;
    QPointer<QQuickItem> m_view;
    bool m_fixed = false;
    QSize m_room;
    bool m_following = false;
    QPoint m_grabOffset;
    QPoint m_lastPress;
};
