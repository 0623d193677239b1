#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>

class QAction;
class QMenu;
class MeetingRecorder;

// The app's icon in the desktop's tray, following the recorder: the symbolic
// glyph while idle or paused, its recording variant while recording, with the state as its
// tooltip ("Brevanto", "Recording", "Paused" in the interface language). A left
// click asks for the menu window; the context menu offers open and quit.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    // `recorder` may be null (tests of the artwork); `dark` picks the light
    // glyph for a dark panel.
    explicit TrayIcon(MeetingRecorder *recorder, QObject *parent = nullptr);
    ~TrayIcon() override;

    void show();
    // Where the desktop shows the icon; empty when it does not say.
    QRect geometry() const;
    QString toolTip() const;
    // Which artwork is shown: true for the recording variant.
    bool isFullStrength() const { return m_full; }

    // The artwork: the icon theme's symbolic icon, or our own glyph in the
    // foreground colour of a panel of the given darkness.
    static QIcon artwork(bool dark, bool recording);
    // How long after show() the icon theme is first consulted.
    static constexpr std::chrono::milliseconds themeLookupDelay{1000};
    static bool isAvailable();

Q_SIGNALS:
    void menuToggleRequested();
    void openRequested();
    void quitRequested();
    void changed();

private:
    void update();
    void retranslateMenu();

    QPointer<MeetingRecorder> m_recorder;
    QSystemTrayIcon m_icon;
    QMenu *m_menu = nullptr;
    QAction *m_open = nullptr;
    QAction *m_quit = nullptr;
    bool m_full = false;
    bool m_themeConsulted = false;
    QTimer m_themeLookup;
};
