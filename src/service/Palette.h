#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class ColorScheme;
class QJSEngine;
class QQmlEngine;

// The app's two brand colours, each with a light and a dark variant that follow
// the desktop's colour scheme. Views bind to the properties, so a change of the
// scheme recolours them in place. In QML it is the singleton `AppPalette`
// (QtQuick already has a type named Palette).
class Palette : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AppPalette)
    QML_SINGLETON

    Q_PROPERTY(bool dark READ isDark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor brandBlue READ brandBlue NOTIFY appearanceChanged)
    Q_PROPERTY(QColor brandRed READ brandRed NOTIFY appearanceChanged)
    // Text and icons drawn on a brand-blue fill: white on the deep light-mode
    // blue, near-black on the bright dark-mode one (white there is 2.5:1).
    Q_PROPERTY(QColor onBrand READ onBrand NOTIFY appearanceChanged)

public:
    // Follows `scheme`, or the desktop's when none is given. (No default
    // argument: QML would then make its own instance instead of using create().)
    explicit Palette(ColorScheme *scheme, QObject *parent = nullptr);

    // The process-wide palette the views use.
    static Palette *shared();
    // The QML singleton is the shared palette.
    static Palette *create(QQmlEngine *, QJSEngine *);

    // Follow another scheme from now on (tests hand in a double here).
    void setScheme(ColorScheme *scheme);

    bool isDark() const { return m_dark; }

    // The light or the dark value (0xRRGGBB) for the current appearance.
    QColor dynamicColor(QRgb light, QRgb dark) const;

    QColor brandBlue() const;
    QColor brandRed() const;
    QColor onBrand() const;

    // The application palette for an appearance: the desktop's own when its
    // lightness already fits (its colours, its accent), else a neutral one of ours.
    static QPalette windowPalette(bool dark);
    // Puts windowPalette(isDark()) in place, now and at every change of the appearance.
    void applyToApplication();
    // Qt Quick Controls gives its controls the style's own fixed palette when an
    // engine first imports them; the application palette reaches them only at
    // its next change. Call once an engine exists, before its windows are built.
    static void primeControls(QQmlEngine *engine);

Q_SIGNALS:
    void appearanceChanged();

private:
    void update();

    QPointer<ColorScheme> m_scheme;
    bool m_dark = false;
    bool m_followedByApplication = false;
};
