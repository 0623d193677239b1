#pragma once

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class GlobalShortcut;

// The key combination of the global shortcut that starts or stops a
// recording, as the shortcut recorder control changes it: stored under the
// shortcut's name in the user defaults and bound again with the desktop's
// shortcut backend at once. Every instance shows the same combination.
// Main thread only.
class ToggleRecordingShortcut : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // "Ctrl+Alt+Super+R"; empty when no combination is set.
    Q_PROPERTY(QString text READ text NOTIFY keysChanged)
    Q_PROPERTY(bool isSet READ isSet NOTIFY keysChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // False where the desktop offers apps no global shortcut (a Wayland session
    // without the portal's GlobalShortcuts): the control then tells the user to
    // bind a key to `brevanto --toggle-recording` instead of recording one.
    Q_PROPERTY(bool supported READ supported NOTIFY supportedChanged)

public:
    explicit ToggleRecordingShortcut(QObject *parent = nullptr);
    ~ToggleRecordingShortcut() override;

    // The backend the app bound the shortcut with at launch; none on desktops
    // without one (the combination is then only stored).
    static void setBackend(GlobalShortcut *backend);
    // Called once the app knows the desktop has no backend at all.
    static void setSupported(bool supported);
    static bool supported();

    static QKeySequence keys();
    // The combination for people: modifiers first, then the key, with the
    // desktop's name for the logo key.
    static QString displayText(const QKeySequence &keys);

    QString text() const { return displayText(keys()); }
    bool isSet() const { return !keys().isEmpty(); }
    QString error() const;

    // While the control waits for keys, the shortcut is let go, so pressing
    // the current combination records it instead of starting a recording.
    Q_INVOKABLE void setListening(bool listening);
    // A key pressed while listening (a Qt::Key and Qt::KeyboardModifiers).
    // False while it is no combination yet (a modifier alone) or not one a
    // global shortcut can use (no Ctrl, Alt or Super).
    Q_INVOKABLE bool record(int key, int modifiers);
    // No combination: the shortcut does nothing.
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void keysChanged();
    void errorChanged();
    void supportedChanged();

private:
    // Stores and binds `keys`; on a refusal the previous combination comes back.
    void apply(const QKeySequence &keys);
    void setError(const QString &error);
    static void store(const QKeySequence &keys);
    static bool bind(const QKeySequence &keys);
    static void notifyAll();

    QString m_error;
    bool m_listening = false;
};
