#include "service/Palette.h"

#include <QCoreApplication>
#include <QJSEngine>

#include "platform/ColorScheme.h"

Palette::Palette(ColorScheme *scheme, QObject *parent)
    : QObject(parent)
{
    setScheme(scheme ? scheme : ColorScheme::desktop());
}

Palette *Palette::shared()
{
    static Palette *palette = new Palette(nullptr, qApp);
    return palette;
}

Palette *Palette::create(QQmlEngine *, QJSEngine *)
{
    Palette *palette = shared();
    // Shared by every engine and by C++: no engine may delete it.
    QJSEngine::setObjectOwnership(palette, QJSEngine::CppOwnership);
    return palette;
}

void Palette::setScheme(ColorScheme *scheme)
{
    if (m_scheme == scheme)
        return;
    if (m_scheme)
        disconnect(m_scheme, nullptr, this, nullptr);
    m_scheme = scheme;
    if (m_scheme)
        connect(m_scheme, &ColorScheme::changed, this, &Palette::update);
    update();
}

QColor Palette::dynamicColor(QRgb light, QRgb dark) const
{
    return QColor::fromRgb(m_dark ? dark : light);
}

QColor Palette::brandBlue() const
{
    return dynamicColor(0x006AA5, 0x5EADE2);
}

QColor Palette::brandRed() const
{
    return dynamicColor(0xB83F36, 0xEF7A70);
}

void Palette::update()
{
    const bool dark = m_scheme && m_scheme->isDark();
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit appearanceChanged();
}
