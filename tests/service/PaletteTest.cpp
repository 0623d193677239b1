#include <QSignalSpy>
#include <gtest/gtest.h>

#include "service/Palette.h"
#include "support/FakeColorScheme.h"
#include "support/QmlScene.h"
#include "support/TextContrast.h"

// Each colour keeps its role in both schemes: the brand blue and red are read
// as text (links, warnings) on the window and on fields, and text on a
// brand-blue fill is read on it.
TEST(Palette, EachSchemeGivesEveryRoleAReadableColour)
{
    FakeColorScheme desktop;
    Palette palette(&desktop);
    QSignalSpy changed(&palette, &Palette::appearanceChanged);

    QHash<bool, QColor> blues, reds;
    for (const bool dark : {false, true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        desktop.setDark(dark);
        ASSERT_EQ(palette.isDark(), dark);
        const QPalette window = Palette::windowPalette(dark);
        const std::pair<const char *, QColor> textRoles[] = {{"brand blue", palette.brandBlue()},
                                                             {"brand red", palette.brandRed()}};
        for (const auto &[role, colour] : textRoles) {
            EXPECT_EQ(colour.alpha(), 255) << role;
            EXPECT_GE(TextContrast::ratio(colour, window.color(QPalette::Window)), 4.5) << role << " on the window";
            EXPECT_GE(TextContrast::ratio(colour, window.color(QPalette::Base)), 4.5) << role << " on a field";
        }
        EXPECT_GE(TextContrast::ratio(palette.onBrand(), palette.brandBlue()), 4.5) << "text on a brand-blue fill";
        // Still recognisably the brand's blue and red.
        EXPECT_TRUE(palette.brandBlue().hue() >= 180 && palette.brandBlue().hue() <= 240) << palette.brandBlue().hue();
        EXPECT_TRUE(palette.brandRed().hue() <= 15 || palette.brandRed().hue() >= 345) << palette.brandRed().hue();
        EXPECT_EQ(palette.dynamicColor(0x102030, 0x405060), QColor::fromRgb(dark ? 0x405060 : 0x102030));
        if (blues.contains(dark)) {
            EXPECT_EQ(blues[dark], palette.brandBlue()) << "the same scheme gives the same colours again";
            EXPECT_EQ(reds[dark], palette.brandRed());
        }
        blues[dark] = palette.brandBlue();
        reds[dark] = palette.brandRed();
    }
    EXPECT_EQ(changed.size(), 2);
    // Each scheme has its own variant: the light one is too dark to read on a dark window.
    EXPECT_NE(blues[false], blues[true]);
    EXPECT_NE(reds[false], reds[true]);

    // Switching to a scheme that says the same changes nothing.
    FakeColorScheme other;
    palette.setScheme(&other);
    EXPECT_EQ(changed.size(), 2);
}

TEST(Palette, ViewsRecolourInPlace)
{
    FakeColorScheme desktop;
    Palette::shared()->setScheme(&desktop);

    QmlScene scene;
    QQuickItem *swatch = scene.load(R"(
        import QtQuick
        import Brevanto
        Rectangle { width: 20; height: 20; color: AppPalette.brandRed }
    )");
    ASSERT_TRUE(swatch);
    const QColor light = Palette::shared()->brandRed();
    EXPECT_EQ(swatch->property("color").value<QColor>(), light);

    desktop.setDark(true);
    ASSERT_NE(Palette::shared()->brandRed(), light);
    EXPECT_EQ(swatch->property("color").value<QColor>(), Palette::shared()->brandRed());
    Palette::shared()->setScheme(nullptr);
}
