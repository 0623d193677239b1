#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

// A private X server (Xvfb, 1280x800) for tests of real windows, optionally with
// a real XEmbed tray host (trayer, docked at the top right), and the tools that
// drive it (xdotool). Start it before the application object exists: it sets
// DISPLAY and QT_QPA_PLATFORM=xcb for this process and its children.
class XvfbDisplay
{
public:
    enum class Tray { None, Trayer };

    explicit XvfbDisplay(Tray tray);
    ~XvfbDisplay();

    bool isRunning() const { return !m_display.isEmpty(); }
    QString display() const { return m_display; }
    // Starts or stops the tray host (a test of the app without a tray stops it).
    bool startTray();
    void stopTray();

    // Runs xdotool with the arguments; its standard output, trimmed.
    static QString xdotool(const QStringList &arguments, int *exitCode = nullptr);
    // X window ids of visible windows whose name matches the pattern.
    static QStringList visibleWindows(const QString &namePattern);
    // The window that has the X input focus.
    static QString focusedWindow();
    // An X property of a window, as xprop prints it.
    static QString property(const QString &windowId, const QString &name);

private:
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_trayer;
    QString m_display;
};
