/*
 * Draws the logo, the language picker and two level meters in one QML scene, then samples single
 * pixels to see that they carry the brand colours of the light or dark scheme. The fixture puts
 * its own FakeColorScheme behind the shared Palette, render() loads and grabs the scene, and
 * newestBar() finds the pixel to compare. A test must choose its scheme before calling render(),
 * because the picture is not updated afterwards.
 */
#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

#include "app/AppModel.h"
#include "service/Palette.h"
#include "support/FakeColorScheme.h"
#include "support/QmlScene.h"

namespace {

bool near(QColor a, QColor b)
{
    // Each channel may differ by up to 3 of 255, which leaves room for small rendering
    // differences; alpha is not compared.
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
           && std::abs(a.blue() - b.blue()) <= 3;
}

// Renders the shared views together; the picture is saved when
// BREVANTO_GRAB_DIR is set.
class SharedViews : public ::testing::Test
{
protected:
    void SetUp() override { Palette::shared()->setScheme(&desktop); }
    // The shared palette outlives the fixture, so it has to let go of desktop before that member
    // is destroyed.
    void TearDown() override { Palette::shared()->setScheme(nullptr); }

    QImage render(const QString &name, QColor background)
    {
        scene.window().setColor(background);
        QQuickItem *root = scene.load(R"(
            import QtQuick
            import Brevanto
            Column {
                x: 10; y: 10; spacing: 12
                BrevantoLogo { objectName: "logo"; size: 64 }
                LanguagePicker {}
                // A rising level, full at the right end.
                LevelMeter { objectName: "mic"; width: 200; color: AppPalette.brandBlue; history: Array.from({length: 32}, (_, i) => i / 31) }
                LevelMeter { objectName: "call"; width: 200; color: AppPalette.brandRed; history: Array.from({length: 32}, (_, i) => i / 31) }
            }
        )");
        // A null image reports the failed load; the tests assert on it before sampling pixels.
        if (!root)
            return {};
        return scene.grab(name);
    }

    // The colour in the middle of the meter's newest (full) bar.
    QColor newestBar(const QImage &image, const QString &meter)
    {
        // The history has 32 values, i / 31 for i from 0 to 31, so bar 31 is the last and stands
        // at full level 1.
        QQuickItem *bar =
            QmlScene::find(QmlScene::find(scene.window().contentItem(), meter), QStringLiteral("levelBar31"));
        // Scene coordinates are used directly as pixel positions, which needs a grab with one
        // pixel per scene unit.
        const QPointF centre = bar->mapToScene(QPointF(bar->width() / 2, bar->height() / 2));
        return image.pixelColor(centre.toPoint());
    }

    FakeColorScheme desktop;
    QmlScene scene{QSize(320, 200)};
};

}

TEST_F(SharedViews, LightAppearance)
{
    const QImage image = render(QStringLiteral("shared-views-light"), Qt::white);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(near(newestBar(image, QStringLiteral("mic")), QColor(0x006AA5)));
    EXPECT_TRUE(near(newestBar(image, QStringLiteral("call")), QColor(0xB83F36)));

    // The logo is drawn (its field is the light brand blue) at the size asked for.
    QQuickItem *logo = QmlScene::find(scene.window().contentItem(), QStringLiteral("logo"));
    EXPECT_EQ(logo->width(), 64);
    // Near the left edge at half height: with the Column at 10,10 this is scene point 18,42.
    const QPointF field = logo->mapToScene(QPointF(8, 32));
    EXPECT_TRUE(near(image.pixelColor(field.toPoint()), QColor(0x006AA5)))
        << image.pixelColor(field.toPoint()).name().toStdString();
}

TEST_F(SharedViews, DarkAppearance)
{
    desktop.setDark(true);
    // A dark desktop theme also darkens the controls' palette.
    QPalette dark;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(0x2A, 0x2A, 0x2A));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(0xEE, 0xEE, 0xEE));
    QGuiApplication::setPalette(dark);
    const QImage image = render(QStringLiteral("shared-views-dark"), QColor(0x1E1E1E));
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(near(newestBar(image, QStringLiteral("mic")), QColor(0x5EADE2)));
    EXPECT_TRUE(near(newestBar(image, QStringLiteral("call")), QColor(0xEF7A70)));
}
