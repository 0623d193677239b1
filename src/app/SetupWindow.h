#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The first-run setup window as the coordinator sees it: show() asks the shell
// to open (or raise) the one window hosting the setup view; the shell reports
// its closing with close(). Main thread only.
class SetupWindow : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The coordinator owns the one setup window")
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)

public:
    using QObject::QObject;

    // Emits showRequested() every time (the shell raises a window already open).
    Q_INVOKABLE void show();
    Q_INVOKABLE void close();

    bool isOpen() const { return m_open; }
    // How often show() was called; for the coordinator's tests.
    int timesShown() const { return m_timesShown; }

Q_SIGNALS:
    void showRequested();
    void closeRequested();
    void isOpenChanged();

private:
    void setOpen(bool open);

    bool m_open = false;
    int m_timesShown = 0;
};
