#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

// A private display (1280x800) for tests of real windows: an X server (Xvfb),
// or with BREVANTO_DISPLAY_SERVER=wayland a Wayland compositor (weston, on a
// private Xvfb of its own) with its Xwayland, where the app runs as on a Wayland desktop session. Either
// may get a real XEmbed tray host (trayer) and is driven with xdotool. Start it
// before the application object exists: it sets DISPLAY (and WAYLAND_DISPLAY)
// and the Qt platform the app picks there for this process and its children.
class TestDisplay
{
public:
    enum class Tray { None, Trayer };
    enum class Server { X11, Wayland };

    explicit TestDisplay(Tray tray);
    ~TestDisplay();

    // BREVANTO_DISPLAY_SERVER: "wayland", else X11.
    static Server requested();
    Server server() const { return m_server; }
    bool isRunning() const { return !m_display.isEmpty(); }
    QString display() const { return m_display; }
    // Starts or stops the tray host (a test of the app without a tray stops it),
    // a panel along the top or the bottom ("top", "bottom") edge of the output.
    bool startTray(const QString &edge = QStringLiteral("top"));
    void stopTray();
    // The whole output as the compositor (Wayland) or the X server shows it.
    QImage screenshot() const;

    // Runs xdotool with the arguments on the app's X display (Xwayland under
    // the compositor); its standard output, trimmed.
    static QString xdotool(const QStringList &arguments, int *exitCode = nullptr);
    // Moves and presses the real pointer with xdotool's commands ("mousemove x
    // y click 1"): where a user's input comes in (on Wayland, the compositor's
    // seat), in the output's coordinates.
    static void pointer(const QStringList &arguments);
    // X window ids of visible windows whose name matches the pattern.
    static QStringList visibleWindows(const QString &namePattern);
    // The window that has the X input focus.
    static QString focusedWindow();
    // An X property of a window, as xprop prints it.
    static QString property(const QString &windowId, const QString &name);

private:
    bool startXvfb();
    bool startWeston();
    static QString launchXvfb(std::unique_ptr<QProcess> &process);
    static QString &inputDisplay();

    Server m_server;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QProcess> m_host; // the X server the compositor runs on
    std::unique_ptr<QProcess> m_trayer;
    QString m_display;
    QString m_logPath;    // the compositor's log
    QString m_runtimeDir; // made for the compositor; removed with it
};
