#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// What the menu's views need of C++ besides the stores: names of call
// applications and of the recorder's states, and the desktop's sound settings.
// The QML singleton `MenuSupport`.
class MenuSupport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // (No default argument: QML would then make instances of its own.)
    explicit MenuSupport(QObject *parent);
    static MenuSupport *create(QQmlEngine *, QJSEngine *);

    // "Microsoft Teams" for "teams"; "" for anything that is no call application.
    Q_INVOKABLE QString appName(const QString &rawValue) const;
    // Whether the call application is a web browser (its calls are "calls in", not "meetings").
    Q_INVOKABLE bool isBrowser(const QString &rawValue) const;
    // "idle", "recording" or "paused" for the recorder's state.
    Q_INVOKABLE QString recorderStateName(int state) const;
    // Starts the desktop's sound settings (GNOME, KDE, or the PulseAudio mixer);
    // false when none of them is installed.
    Q_INVOKABLE bool openSoundSettings() const;
};
