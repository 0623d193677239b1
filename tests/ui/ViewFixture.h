#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <gtest/gtest.h>
#include <memory>

#include "support/ScreenshotSheet.h"
#include "service/L10n.h"
#include "service/Palette.h"
#include "support/FakeColorScheme.h"
#include "support/QmlScene.h"

// A view of the setup window or one of its controls in a real (offscreen)
// window, driven by mouse and keyboard, with pictures of it in both
// appearances and in English and German.
class ViewFixture
{
public:
    explicit ViewFixture(QSize size) : m_size(size), scene(std::make_unique<QmlScene>(size))
    {
        L10n::shared()->setPreference(QStringLiteral("en"));
        Palette::shared()->setScheme(&desktop);
        setDark(false);
    }
    ~ViewFixture()
    {
        scene.reset();
        Palette::shared()->setScheme(nullptr);
        QGuiApplication::setPalette(QPalette());
        L10n::shared()->setPreference(QStringLiteral("en"));
    }

    // Loads the QML text with `initial` properties and shows it, active, so keys reach it.
    // A view loaded before is taken out of the window (the scene deletes it at the end).
    QQuickItem *load(const QByteArray &qml, const QVariantMap &initial)
    {
        if (view) {
            view->setVisible(false);
            view->setParentItem(nullptr);
        }
        view = scene->load("import QtQuick\nimport Brevanto\n" + qml, initial);
        if (view) {
            scene->window().show();
            scene->window().requestActivate();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&scene->window()));
        }
        return view;
    }

    QQuickWindow &window() { return scene->window(); }
    QQuickItem *top() { return scene->window().contentItem(); }

    QQuickItem *find(const QString &name) { return QmlScene::find(top(), name); }
    QQuickItem *item(const QString &name)
    {
        QQuickItem *found = find(name);
        EXPECT_TRUE(found) << "no item " << name.toStdString();
        return found;
    }
    bool shows(const QString &name)
    {
        QQuickItem *found = find(name);
        if (!found || !found->isVisible())
            return false;
        for (QQuickItem *p = found; p; p = p->parentItem()) {
            if (!p->isVisible() || p->opacity() == 0)
                return false;
        }
        return true;
    }
    QString text(const QString &name)
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_TRUE(target && shows(name) && target->isEnabled()) << name.toStdString() << " cannot be clicked";
        ASSERT_TRUE(QQuickTest::qWaitForPolish(&scene->window()));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&scene->window(), Qt::LeftButton, {}, centre.toPoint());
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(&scene->window(), key, modifiers); }

    // Lets layouts settle and images (the drawn symbols load in the background) arrive.
    void settle()
    {
        QCoreApplication::processEvents();
        QQuickTest::qWaitForPolish(&scene->window());
        // A grab with an image still loading shows a hole: the caller's checks then fail.
        (void)QTest::qWaitFor([this] { return !imagesLoading(top()); }, 5000);
        QQuickTest::qWaitForPolish(&scene->window());
    }
    static bool imagesLoading(QQuickItem *item)
    {
        if (item->inherits("QQuickImageBase") && item->property("status").toInt() == 2 /* Loading */)
            return true;
        const auto children = item->childItems();
        return std::any_of(children.begin(), children.end(), [](QQuickItem *child) { return imagesLoading(child); });
    }

    void setDark(bool dark)
    {
        desktop.setDark(dark);
        QPalette palette;
        if (dark) {
            for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
                palette.setColor(role, role == QPalette::Base ? QColor(0x1F, 0x1F, 0x1F) : QColor(0x33, 0x33, 0x33));
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                palette.setColor(role, QColor(0xEE, 0xEE, 0xEE));
            palette.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
            palette.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
        } else {
            palette = QPalette(QColor(0xEF, 0xF0, 0xF1));
        }
        QGuiApplication::setPalette(palette);
        scene->window().setColor(palette.color(QPalette::Window));
    }

    // Saves the window in light and dark, English and German, as
    // <dir>/<name>-<light|dark>-<en|de>.png, plus a sheet of all four, and
    // leaves it light and English.
    void shoot(const QString &dir, const QString &name)
    {
        QDir().mkpath(dir);
        QList<QImage> shots;
        for (const char *language : {"en", "de"}) {
            L10n::shared()->setPreference(QString::fromLatin1(language));
            for (bool dark : {false, true}) {
                setDark(dark);
                settle();
                const QImage image = scene->grab(name);
                image.save(QStringLiteral("%1/%2-%3-%4.png").arg(dir, name, dark ? "dark" : "light", language));
                shots.append(image);
            }
        }
        saveScreenshotSheet(shots, QStringLiteral("%1/sheet-%2.png").arg(dir, name));
        setDark(false);
        L10n::shared()->setPreference(QStringLiteral("en"));
        QCoreApplication::processEvents();
    }

    QSize m_size;
    FakeColorScheme desktop;
    std::unique_ptr<QmlScene> scene;
    QQuickItem *view = nullptr;
};
