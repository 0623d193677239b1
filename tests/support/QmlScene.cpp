#include "support/QmlScene.h"

#include "service/L10n.h"
#include "service/Palette.h"

#include <QDir>
#include <QQmlComponent>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

// The app's QML module is a static plugin: every test that builds a scene pulls
// it in through this file.
Q_IMPORT_QML_PLUGIN(BrevantoPlugin)

QmlScene::QmlScene(QSize size) : m_engine(std::make_unique<QQmlEngine>()), m_window(std::make_unique<QQuickWindow>())
{
    // Where the app's module puts its qmldir (not a default import folder in Qt 6.4).
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // qsTr() texts follow the interface language, as in the app's windows.
    L10n::shared()->registerEngine(m_engine.get());
    // As the app does: the controls then take the application palette however
    // it was set, before this engine or after.
    Palette::primeControls(m_engine.get());
    m_window->resize(size);
    m_window->setColor(Qt::white);
}

QmlScene::~QmlScene()
{
    qDeleteAll(m_objects);
}

QQuickItem *QmlScene::load(const QByteArray &qml, const QVariantMap &initial)
{
    QQmlComponent component(m_engine.get());
    component.setData(qml, QUrl(QStringLiteral("qrc:/test/Scene.qml")));
    if (!component.isReady()) { // Qt 6.4 crashes creating a component that failed
        ADD_FAILURE() << "QML did not load: " << component.errorString().toStdString();
        return nullptr;
    }
    QObject *object = component.createWithInitialProperties(initial);
    if (!object) {
        ADD_FAILURE() << "QML did not load: " << component.errorString().toStdString();
        return nullptr;
    }
    m_objects.append(object);
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        ADD_FAILURE() << "the QML root is not an item";
        return nullptr;
    }
    item->setParentItem(m_window->contentItem());
    return item;
}

QImage QmlScene::grab(const QString &name)
{
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        ADD_FAILURE() << "the window was never exposed";
    QImage image = m_window->grabWindow();
    const QString dir = qEnvironmentVariable("BREVANTO_GRAB_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    return image;
}

QQuickItem *QmlScene::find(QQuickItem *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = find(child, objectName))
            return found;
    }
    if (auto *item = root->findChild<QQuickItem *>(objectName))
        return item;
    return nullptr;
}
