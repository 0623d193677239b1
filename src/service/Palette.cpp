#include "service/Palette.h"

#include <QCoreApplication>
#include <cmath>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>

#include "platform/ColorScheme.h"

Palette::Palette(ColorScheme *scheme, QObject *parent) : QObject(parent)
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

QColor Palette::onBrand() const
{
    return dynamicColor(0xFFFFFF, 0x0B1B28);
}

void Palette::update()
{
    const bool dark = m_scheme && m_scheme->isDark();
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT appearanceChanged();
}

namespace {

bool isDarkPalette(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

// Neutral greys with the brand blue only as the accent. The light one is Qt's
// own palette built from a light grey; the dark one keeps body text above 12:1
// and disabled text above 3:1 on its window colour.
QPalette ownPalette(bool dark)
{
    const QColor accent = QColor::fromRgb(dark ? 0x5EADE2 : 0x006AA5);
    QPalette palette;
    if (!dark) {
        palette = QPalette(QColor(0xEF, 0xF0, 0xF1));
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Window, QColor(0xEF, 0xF0, 0xF1));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, QColor(0x23, 0x26, 0x29));
        palette.setColor(QPalette::PlaceholderText, QColor(0x6A, 0x70, 0x75));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(QPalette::Disabled, role, QColor(0x8A, 0x8F, 0x93));
    } else {
        palette = QPalette(QColor(0x31, 0x36, 0x3B), QColor(0x23, 0x26, 0x29));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
            palette.setColor(role, QColor(0xEF, 0xF0, 0xF1));
        palette.setColor(QPalette::Base, QColor(0x1B, 0x1E, 0x20));
        palette.setColor(QPalette::AlternateBase, QColor(0x23, 0x26, 0x29));
        palette.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3B));
        palette.setColor(QPalette::Mid, QColor(0x4D, 0x53, 0x59));
        palette.setColor(QPalette::Dark, QColor(0x7F, 0x8C, 0x8D));
        palette.setColor(QPalette::Light, QColor(0x47, 0x4D, 0x54));
        palette.setColor(QPalette::Midlight, QColor(0x3B, 0x41, 0x47));
        palette.setColor(QPalette::PlaceholderText, QColor(0xA1, 0xA9, 0xB1));
        palette.setColor(QPalette::ToolTipBase, QColor(0x31, 0x36, 0x3B));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(QPalette::Disabled, role, QColor(0x8A, 0x91, 0x97));
    }
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, dark ? QColor(0x0B, 0x1B, 0x28) : QColor(Qt::white));
    palette.setColor(QPalette::Link, accent);
    return palette;
}

double luminance(QColor c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Placeholder text is read like any text: Qt's default placeholder grey on
// white is 3.9:1. Moves it toward the text colour until it reaches 4.5:1.
void readablePlaceholders(QPalette &palette)
{
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor base = palette.color(group, QPalette::Base);
        const QColor text = palette.color(group, QPalette::Text);
        // Qt's default is the text colour at half opacity: judge it as drawn on the base.
        const QColor translucent = palette.color(group, QPalette::PlaceholderText);
        const float a = translucent.alphaF();
        QColor placeholder = QColor::fromRgbF(translucent.redF() * a + base.redF() * (1 - a),
                                              translucent.greenF() * a + base.greenF() * (1 - a),
                                              translucent.blueF() * a + base.blueF() * (1 - a));
        for (int step = 0; step < 10 && contrast(placeholder, base) < 4.5; ++step)
            placeholder = QColor::fromRgbF(placeholder.redF() * 0.8f + text.redF() * 0.2f,
                                           placeholder.greenF() * 0.8f + text.greenF() * 0.2f,
                                           placeholder.blueF() * 0.8f + text.blueF() * 0.2f);
        palette.setColor(group, QPalette::PlaceholderText, placeholder);
    }
}

// Qt Quick's controls draw the rings of radio buttons and check boxes and the
// frames of text fields in Mid; a desktop's Mid (and Qt's own dark one) is
// often under the 3:1 an outline needs to be seen. Moves it toward the text
// colour until it stands out from both the window and the fields.
void readableOutlines(QPalette &palette)
{
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = palette.color(group, QPalette::Text);
        const QColor window = palette.color(group, QPalette::Window);
        const QColor base = palette.color(group, QPalette::Base);
        QColor outline = palette.color(group, QPalette::Mid);
        for (int step = 0; step < 20 && std::min(contrast(outline, window), contrast(outline, base)) < 3.0; ++step)
            outline = QColor::fromRgbF(outline.redF() * 0.9f + text.redF() * 0.1f,
                                       outline.greenF() * 0.9f + text.greenF() * 0.1f,
                                       outline.blueF() * 0.9f + text.blueF() * 0.1f);
        palette.setColor(group, QPalette::Mid, outline);
    }
}

} // namespace

QPalette Palette::windowPalette(bool dark)
{
    const QPalette desktop = ColorScheme::desktopPalette();
    QPalette palette = isDarkPalette(desktop) == dark ? desktop : ownPalette(dark);
    readablePlaceholders(palette);
    readableOutlines(palette);
    return palette;
}

void Palette::applyToApplication()
{
    if (!m_followedByApplication) {
        m_followedByApplication = true;
        connect(this, &Palette::appearanceChanged, this, [this] { ColorScheme::setAppPalette(windowPalette(m_dark)); });
    }
    ColorScheme::setAppPalette(windowPalette(m_dark));
}

void Palette::primeControls(QQmlEngine *engine)
{
    // Importing the controls makes the style set its palette; announcing the
    // application palette afterwards puts the desktop's colours back on top.
    QQmlComponent component(engine);
    component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nControl {}\n",
                      QUrl(QStringLiteral("qrc:/prime.qml")));
    delete component.create();
    ColorScheme::setAppPalette(QGuiApplication::palette(), true);
}
