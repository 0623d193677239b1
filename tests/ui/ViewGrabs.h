#pragma once

#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QTest>
#include <functional>

#include "service/L10n.h"
#include "service/Palette.h"
#include "support/FakeColorScheme.h"
#include "support/QmlScene.h"

// Shows a view in light and dark, in English and German, and saves each
// picture (with BREVANTO_GRAB_DIR set) as <name>-<light|dark>-<en|de>.png.
class ViewGrabs
{
public:
    explicit ViewGrabs(QmlScene &scene) : m_scene(scene) { Palette::shared()->setScheme(&m_desktop); }
    ~ViewGrabs()
    {
        setLook(false, QStringLiteral("en"));
        Palette::shared()->setScheme(nullptr);
    }

    void setLook(bool dark, const QString &language)
    {
        m_desktop.setDark(dark);
        QPalette palette;
        if (dark) {
            for (auto role : {QPalette::Window, QPalette::Button})
                palette.setColor(role, QColor(0x2A, 0x2A, 0x2A));
            palette.setColor(QPalette::Base, QColor(0x33, 0x33, 0x33));
            palette.setColor(QPalette::AlternateBase, QColor(0x3A, 0x3A, 0x3A));
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                palette.setColor(role, QColor(0xEE, 0xEE, 0xEE));
            palette.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
        } else {
            palette.setColor(QPalette::Window, QColor(0xEC, 0xEC, 0xEC));
            palette.setColor(QPalette::Base, Qt::white);
        }
        QGuiApplication::setPalette(palette);
        m_scene.window().setColor(palette.color(QPalette::Window));
        L10n::shared()->setPreference(language);
    }

    // Grabs `item` in the four looks; `check` runs in each (German included).
    void grabAll(QQuickItem *item, const QString &name, const std::function<void()> &check = {})
    {
        for (bool dark : {false, true}) {
            for (const QString &language : {QStringLiteral("en"), QStringLiteral("de")}) {
                setLook(dark, language);
                fit(item);
                if (check)
                    check();
                m_scene.grab(name + (dark ? QStringLiteral("-dark-") : QStringLiteral("-light-")) + language);
            }
        }
        setLook(false, QStringLiteral("en"));
    }

    // The window takes the view's size (its content decides the height).
    // Layouts settle over a few frames: resize until the size holds.
    void fit(QQuickItem *item)
    {
        for (int pass = 0; pass < 10; ++pass) {
            QTest::qWait(30);
            const int width = int(std::max(item->implicitWidth(), 300.0));
            const int height = int(std::max(item->implicitHeight(), 200.0));
            if (pass > 0 && m_scene.window().size() == QSize(width, height))
                break;
            item->setSize(QSizeF(width, height));
            m_scene.window().resize(width, height);
        }
    }

private:
    QmlScene &m_scene;
    FakeColorScheme m_desktop;
};
