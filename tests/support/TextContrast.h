#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>

// Measures what a user sees: for every text and icon a window shows, the
// contrast between its ink and what lies behind it, read from a grab of the
// window (so opacity, fills and the palette a control really took all count).
namespace TextContrast {

// WCAG's relative luminance and contrast ratio (1 to 21).
inline double luminance(QColor c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double ratio(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Finding
{
    QString what; // the text, or the icon's name
    QRect area;   // in the grab's pixels
    double ratio = 0;
    double needed = 0;
};

// The colour that covers most of an area: the background behind a text.
inline QColor commonest(const QImage &image, QRect area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) & 0xFFFFFF];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The ink: the colour in the area that stands out most from the background.
// Glyph edges are blended, so the strongest pixel is the glyph's own colour.
inline double strongestContrast(const QImage &image, QRect area, QColor background)
{
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, ratio(QColor::fromRgb(image.pixel(x, y)), background));
    return best;
}

inline bool shown(QQuickItem *item)
{
    for (QQuickItem *p = item; p; p = p->parentItem()) {
        if (!p->isVisible() || p->opacity() <= 0.01)
            return false;
    }
    return true;
}

// The part of the item not clipped away by its ancestors, in scene coordinates.
inline QRectF visibleArea(QQuickItem *item)
{
    QRectF area = item->mapRectToScene(item->boundingRect());
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (p->clip())
            area &= p->mapRectToScene(p->boundingRect());
    }
    return area;
}

inline bool isLargeText(QQuickItem *item)
{
    const QFont font = item->property("font").value<QFont>();
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    // 18 points, or 14 points bold.
    return pixels >= 24 || (pixels >= 18.66 && font.weight() >= QFont::Bold);
}

// Every shown text and line icon under `root`, measured in `grab` (a grab of
// root's window at its device pixel ratio). WCAG asks nothing of disabled
// controls, but a dimmed "Send" the user cannot read is no better than a
// hidden one: disabled text must reach 3:1.
inline QList<Finding> measure(QQuickItem *root, const QImage &grab)
{
    QList<Finding> findings;
    const qreal scale = root->window() ? root->window()->effectiveDevicePixelRatio() : 1;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!shown(item))
            return;
        const bool isText =
            item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
        // The app's line icons carry their drawings by name.
        const QString iconName = item->property("drawings").isValid() ? item->property("name").toString() : QString();
        const QString text = isText ? item->property("text").toString().trimmed() : QString();
        if (!text.isEmpty() || !iconName.isEmpty()) {
            const QRectF scene = visibleArea(item);
            const QRect area = QRectF(scene.topLeft() * scale, scene.size() * scale).toAlignedRect() & grab.rect();
            // A text scrolled nearly out of view (a sliver of its line at the
            // window's edge) shows no glyphs to measure.
            const qreal full = item->mapRectToScene(item->boundingRect()).height() * scale;
            if (area.width() > 2 && area.height() > 2 && area.height() >= std::min(full, 8 * scale)) {
                const QColor background = commonest(grab, area);
                Finding finding;
                finding.what = iconName.isEmpty() ? text.left(60) : QStringLiteral("icon ") + iconName;
                finding.area = area;
                finding.ratio = strongestContrast(grab, area, background);
                finding.needed = iconName.isEmpty() && !isLargeText(item) && item->isEnabled() ? 4.5 : 3.0;
                findings.append(finding);
            }
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);
    return findings;
}

// The edge of a control that draws one must stand out 3:1 from what lies
// around it: the rings of radio buttons and check boxes, the frames of text
// fields. The ring is the strongest colour in the indicator (its inside is
// the field colour); a field's frame is read in a strip along its edge, so
// the text inside does not count.
inline QList<Finding> measureOutlines(QQuickItem *root, const QImage &grab)
{
    QList<Finding> findings;
    const qreal scale = root->window() ? root->window()->effectiveDevicePixelRatio() : 1;
    auto pixels = [&](QQuickItem *item) {
        const QRectF scene = item->mapRectToScene(item->boundingRect());
        return QRectF(scene.topLeft() * scale, scene.size() * scale).toAlignedRect();
    };
    // What surrounds `area`: the commonest colour of a band just outside it.
    auto surrounding = [&](QRect area) {
        const int band = int(std::ceil(2 * scale));
        QHash<QRgb, int> counts;
        const QRect outer = area.adjusted(-band, -band, band, band) & grab.rect();
        for (int y = outer.top(); y <= outer.bottom(); ++y)
            for (int x = outer.left(); x <= outer.right(); ++x)
                if (!area.contains(x, y))
                    ++counts[grab.pixel(x, y) & 0xFFFFFF];
        QRgb best = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most)
                most = it.value(), best = it.key();
        return QColor::fromRgb(best);
    };
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!shown(item))
            return;
        const bool toggle = item->inherits("QQuickRadioButton") || item->inherits("QQuickCheckBox");
        const bool field = item->inherits("QQuickTextField");
        QQuickItem *edge = toggle  ? item->property("indicator").value<QQuickItem *>()
                           : field ? item->property("background").value<QQuickItem *>()
                                   : nullptr;
        // Only a control in full view: one scrolled partly out of sight shows no edge to judge.
        const bool inView = edge && visibleArea(edge) == edge->mapRectToScene(edge->boundingRect());
        if (edge && edge->isVisible() && item->isEnabled() && inView) {
            const QRect area = pixels(edge);
            if (area.width() > 4 && area.height() > 4 && grab.rect().contains(area)) {
                const QColor around = surrounding(area);
                double best = 1;
                const int strip = int(std::ceil(2 * scale));
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x) {
                        const bool onEdge = x - area.left() < strip || area.right() - x < strip
                                            || y - area.top() < strip || area.bottom() - y < strip;
                        if (toggle || onEdge)
                            best = std::max(best, ratio(QColor::fromRgb(grab.pixel(x, y)), around));
                    }
                Finding finding;
                finding.what =
                    QStringLiteral("outline of ")
                    + (item->property("text").toString().isEmpty() ? item->objectName()
                                                                   : item->property("text").toString().left(40));
                finding.area = area;
                finding.ratio = best;
                finding.needed = 3.0;
                findings.append(finding);
            }
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);
    return findings;
}

// The findings below their threshold, one line each, for a test's message.
inline QString failures(const QList<Finding> &findings)
{
    QString out;
    for (const Finding &f : findings) {
        if (f.ratio + 0.05 < f.needed)
            out += QStringLiteral("  \"%1\" at %2,%3: %4:1 (needs %5:1)\n")
                       .arg(f.what)
                       .arg(f.area.x())
                       .arg(f.area.y())
                       .arg(f.ratio, 0, 'f', 2)
                       .arg(f.needed, 0, 'f', 1);
    }
    return out;
}

// Texts under `root` that do not show whole: an elided or cut label, a box
// narrower than its own text (a combo box that sizes to its widest row shows
// each row whole only if that one fits). Each as "text (shown/needed px)".
inline QStringList cutTexts(QQuickItem *root)
{
    QStringList cut;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!shown(item))
            return;
        const QString text = item->property("text").toString();
        if (item->inherits("QQuickText") && item->property("truncated").toBool())
            cut.append(QStringLiteral("%1 (elided)").arg(text));
        else if (item->inherits("QQuickTextInput") && !item->property("echoMode").toInt()
                 && item->property("contentWidth").toReal() > item->width() + 0.5)
            cut.append(QStringLiteral("%1 (%2/%3 px)")
                           .arg(text)
                           .arg(item->width())
                           .arg(item->property("contentWidth").toReal()));
        else if (item->inherits("QQuickComboBox")
                 && item->property("implicitContentWidth").toReal() > item->property("availableWidth").toReal() + 0.5)
            cut.append(QStringLiteral("the rows of %1 (%2/%3 px)")
                           .arg(item->objectName())
                           .arg(item->property("availableWidth").toReal())
                           .arg(item->property("implicitContentWidth").toReal()));
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);
    return cut;
}

} // namespace TextContrast
