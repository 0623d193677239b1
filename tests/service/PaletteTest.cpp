#include <QSignalSpy>
#include <gtest/gtest.h>

#include "service/Palette.h"
#include "support/FakeColorScheme.h"
#include "support/QmlScene.h"

TEST(Palette, BrandColoursFollowTheDesktopScheme)
{
    FakeColorScheme desktop;
    Palette palette(&desktop);
    QSignalSpy changed(&palette, &Palette::appearanceChanged);

    EXPECT_EQ(palette.brandBlue(), QColor(0, 106, 165));
    EXPECT_EQ(palette.brandRed(), QColor(184, 63, 54));
    EXPECT_EQ(palette.brandBlue().alpha(), 255);

    desktop.setDark(true);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(palette.isDark());
    EXPECT_EQ(palette.brandBlue(), QColor(94, 173, 226));
    EXPECT_EQ(palette.brandRed(), QColor(239, 122, 112));
    EXPECT_EQ(palette.dynamicColor(0x102030, 0x405060), QColor(0x40, 0x50, 0x60));

    desktop.setDark(false);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(palette.brandRed(), QColor(184, 63, 54));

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
    EXPECT_EQ(swatch->property("color").value<QColor>(), QColor(184, 63, 54));

    desktop.setDark(true);
    EXPECT_EQ(Palette::shared()->brandRed(), QColor(239, 122, 112));
    EXPECT_EQ(swatch->property("color").value<QColor>(), QColor(239, 122, 112));
    Palette::shared()->setScheme(nullptr);
}
