#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

#include "support/QmlScene.h"

namespace {

struct Bar
{
    double height;
    double opacity;
};

QList<QQuickItem *> barsOf(QQuickItem *meter)
{
    QList<QQuickItem *> bars;
    for (int i = 0; QQuickItem *bar = QmlScene::find(meter, QStringLiteral("levelBar%1").arg(i)); ++i)
        bars.append(bar);
    return bars;
}

// What the bars settle at, once their 0.1-second animations have run.
QList<Bar> settledBars(QQuickItem *meter)
{
    const QList<QQuickItem *> items = barsOf(meter);
    const bool settled = QTest::qWaitFor(
        [&] {
            for (QQuickItem *bar : items) {
                // Where the animations are headed; the checks below hold them to numbers.
                const double value = bar->property("value").toDouble();
                if (!qFuzzyCompare(bar->opacity(), 0.35 + 0.65 * value)
                    || !qFuzzyCompare(bar->height(), std::max(22 * value, 3.0)))
                    return false;
            }
            return true;
        },
        2000);
    EXPECT_TRUE(settled) << "the bars kept moving";
    QList<Bar> bars;
    for (QQuickItem *bar : items)
        bars.append({bar->height(), bar->opacity()});
    return bars;
}

}

TEST(LevelMeter, ThirtyTwoBarsOldestLeftNewestRight)
{
    QmlScene scene;
    QQuickItem *meter = scene.load(R"(
        import Brevanto
        LevelMeter { width: 158; level: 0.6 }
    )");
    ASSERT_TRUE(meter);
    EXPECT_EQ(meter->height(), 22);

    // A new meter starts silent, whatever level it is made with: 3-point dots at 0.35.
    QList<Bar> bars = settledBars(meter);
    ASSERT_EQ(bars.size(), 32);
    for (const Bar &bar : bars) {
        EXPECT_DOUBLE_EQ(bar.height, 3);
        EXPECT_NEAR(bar.opacity, 0.35, 1e-6);
    }

    meter->setProperty("level", 1.0);
    bars = settledBars(meter);
    EXPECT_DOUBLE_EQ(bars[31].height, 22);
    EXPECT_NEAR(bars[31].opacity, 1.0, 1e-6);
    EXPECT_DOUBLE_EQ(bars[30].height, 3);

    // The next reading moves it one place to the left.
    meter->setProperty("level", 0.5);
    bars = settledBars(meter);
    EXPECT_DOUBLE_EQ(bars[30].height, 22);
    EXPECT_DOUBLE_EQ(bars[31].height, 11);
    EXPECT_NEAR(bars[31].opacity, 0.35 + 0.65 * 0.5, 1e-6);

    // An unchanged level does not shift the history.
    meter->setProperty("level", 0.5);
    bars = settledBars(meter);
    EXPECT_DOUBLE_EQ(bars[30].height, 22);

    // Out-of-range readings are drawn within the meter.
    meter->setProperty("level", 7.0);
    meter->setProperty("level", -2.0);
    bars = settledBars(meter);
    EXPECT_DOUBLE_EQ(bars[30].height, 22);
    EXPECT_DOUBLE_EQ(bars[31].height, 3);
    EXPECT_EQ(meter->property("history").toList().size(), 32);

    // The bars share the width: 32 bars and 31 gaps of 2 points.
    EXPECT_DOUBLE_EQ(QmlScene::find(meter, QStringLiteral("levelBar0"))->width(), (158.0 - 62) / 32);
}
