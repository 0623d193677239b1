#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <memory>

class AppModel;
class PromptPanel;
class QQmlEngine;
class RootWindow;
class ToastWindow;
class TrayIcon;

// The app's windows around the coordinator: the tray icon with the menu window
// (a frameless popup by the icon; an ordinary window where the desktop has no
// tray), the settings, feedback and setup windows, the prompt panel and the
// toast. The views are the root views of the QML module, each handed the
// coordinator as `model`; they ask for windows through their signals and the
// shell opens them. All windows share one engine, so a change of the interface
// language retranslates every open window at once.
class ShellScenes : public QObject
{
    Q_OBJECT

public:
    explicit ShellScenes(AppModel *model, QObject *parent = nullptr);
    ~ShellScenes() override;

    // Shows the tray icon, or (without a tray host) the menu window.
    void start(bool trayAvailable);

public Q_SLOTS:
    // A second launch: the menu window comes up (near the icon, or as a window).
    void activate();
    void toggleMenu();
    void openSettings();
    void openFeedback();
    void openSetup();

public:
    // The one QML engine of every window, made when the first window needs it.
    QQmlEngine *engine();
    TrayIcon *tray() const { return m_tray.get(); }
    RootWindow *menuWindow();
    RootWindow *settingsWindow() const { return m_settings; }
    RootWindow *feedbackWindow() const { return m_feedback; }
    RootWindow *setupWindow() const { return m_setup; }
    PromptPanel *promptPanel() const { return m_prompt; }
    ToastWindow *toastWindow() const { return m_toast; }
    bool hasTray() const { return m_hasTray; }

Q_SIGNALS:
    void quitRequested();

private Q_SLOTS:
    void onPromptChanged();
    void onSetupShowRequested();
    void onSetupOpenChanged();

private:
    RootWindow *makeWindow(const QString &component, const QString &title);
    void placeMenu();

    QPointer<AppModel> m_model;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<TrayIcon> m_tray;
    RootWindow *m_menu = nullptr;
    RootWindow *m_settings = nullptr;
    RootWindow *m_feedback = nullptr;
    RootWindow *m_setup = nullptr;
    PromptPanel *m_prompt = nullptr;
    ToastWindow *m_toast = nullptr;
    bool m_hasTray = false;
    bool m_menuByIcon = false; // the menu is a popup hung by the tray icon
    // When the popup last closed because another window took the focus: a click
    // on the icon that caused it must not open the popup again.
    QElapsedTimer m_menuClosedByFocus;
};
