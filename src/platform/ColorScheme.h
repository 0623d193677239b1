#pragma once

#include <QObject>

// Whether the desktop asks applications for dark colours, and when that changes.
// The real one follows the desktop (DesktopColorScheme); tests use a double.
class ColorScheme : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isDark() const = 0;

    // The process-wide scheme of the desktop the app runs on, made on first use.
    static ColorScheme *desktop();

signals:
    // Emitted only when isDark() really flips.
    void changed();
};
