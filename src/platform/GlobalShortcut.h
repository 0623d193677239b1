#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <memory>

// A keyboard shortcut that works while another application has the focus,
// bound under a name. `released` fires when the combination is let go (the
// action runs at key-up, so the keys do not reach the app that gets focus).
class GlobalShortcut : public QObject
{
    Q_OBJECT

public:
    // The one shortcut of the app and its default: Ctrl+Alt+Super+R.
    static constexpr const char *toggleRecording = "toggleRecording";
    static QKeySequence defaultToggleRecording();
    // The user's choice stored under the name (user defaults, a portable key
    // sequence text); the default while nothing is stored; empty when cleared.
    static QKeySequence stored(const QString &name);

    using QObject::QObject;

    // Binds `keys` (empty: unbinds). False when the desktop refused it (taken
    // by another app, or a key this backend cannot grab).
    virtual bool bind(const QKeySequence &keys) = 0;
    // The backend's name, for the log.
    virtual QString backendName() const = 0;

    // The best backend of this desktop: the XDG portal where it offers global
    // shortcuts, an X11 key grab otherwise, or none (Wayland without the portal:
    // the desktop's own key bindings can run `brevanto --toggle-recording`).
    static std::unique_ptr<GlobalShortcut> forDesktop(const QString &name, const QString &description);

Q_SIGNALS:
    void released();
};
