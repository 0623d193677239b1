#pragma once

#include <QObject>
#include <QPalette>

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

    // The application palette the desktop gave the app, whatever palette the
    // app has put in its place since (through setAppPalette).
    static QPalette desktopPalette();
    // Puts `palette` in place as the app's own choice. The desktop's palette
    // stays on record, so that it can be restored and its lightness still counts
    // when the desktop states no preference. With `announce`, windows and
    // controls hear of the palette even when it did not change.
    static void setAppPalette(const QPalette &palette, bool announce = false);

Q_SIGNALS:
    // Emitted only when isDark() really flips.
    void changed();
};
