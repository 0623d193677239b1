#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include "service/L10n.h"
#include "TestProcess.h"

// The app's QML module is a static plugin.
Q_IMPORT_QML_PLUGIN(BrevantoPlugin)

namespace {

// Prepares every engine Qt Quick Test makes the way the app prepares its own.
class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // Where the app's module puts its qmldir (not a default import folder in Qt 6.4).
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        L10n::shared()->registerEngine(engine);
    }
};

}

// A Qt Quick Test runner: `<runner> -input tst_Something.qml`. Like the C++
// tests, each run gets its own config, data and cache folders and draws
// offscreen unless QT_QPA_PLATFORM says otherwise.
int main(int argc, char *argv[])
{
    QTemporaryDir home;
    isolateTestProcess(home);

    Setup setup;
    return quick_test_main_with_setup(argc, argv, "brevanto", nullptr, &setup);
}

#include "QuickTestMain.moc"
