#include <QApplication>
#include <QLoggingCategory>
#include <QtQml/qqmlextensionplugin.h>

#include "BuildConfig.h"

Q_IMPORT_QML_PLUGIN(BrevantoPlugin)

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildConfig::version));
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
