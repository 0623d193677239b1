#pragma once

#include <QColor>
#include <QObject>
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

signals:
    void appearanceChanged();

private:
    void update();

    QPointer<ColorScheme> m_scheme;
    bool m_dark = false;
};
