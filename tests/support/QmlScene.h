#pragma once

#include <QByteArray>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>
#include <memory>

// A window with a QML engine that knows the app's module ("import Brevanto"),
// for tests of views: load components from inline QML, drive them, grab what
// they draw. Offscreen by default (QT_QPA_PLATFORM=offscreen); a real X server
// works too (xvfb-run -a).
class QmlScene
{
public:
    explicit QmlScene(QSize size = {400, 300});
    ~QmlScene();

    QQmlEngine &engine() { return *m_engine; }
    QQuickWindow &window() { return *m_window; }

    // Creates the item from QML text and puts it in the window. `initial` sets
    // properties before bindings run (objects such as models go here). On a QML
    // error the test fails with the engine's messages and nullptr comes back.
    QQuickItem *load(const QByteArray &qml, const QVariantMap &initial = {});

    // Shows the window, waits until it is exposed and returns a rendered frame.
    // With BREVANTO_GRAB_DIR set, the frame is also saved there as <name>.png,
    // to look at.
    QImage grab(const QString &name);

    // A descendant item by objectName, also among items that have a visual
    // parent only (those a Repeater makes).
    static QQuickItem *find(QQuickItem *root, const QString &objectName);

private:
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QList<QObject *> m_objects;
};
