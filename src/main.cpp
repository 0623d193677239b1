#include <QApplication>
#include <QLoggingCategory>
#include <QtQml/qqmlextensionplugin.h>

#include "BuildConfig.h"
#include "intents/AutomationCli.h"
#include "platform/CallbackChannel.h"
#include "service/APIClient.h"
#include "service/L10n.h"

Q_IMPORT_QML_PLUGIN(BrevantoPlugin)

int main(int argc, char *argv[])
{
    // Started by the browser with a brevanto: address: hand it to the running app and end.
    if (const auto exitCode = CallbackChannel::runForwarderIfAsked(argc, argv))
        return *exitCode;
    if (const auto exitCode = AutomationCli::runIfAsked(argc, argv))
        return *exitCode;

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildConfig::version));
    QApplication::setQuitOnLastWindowClosed(false);

    // The interface language first (it installs the translator), then the
    // service client, whose configuration must be sound before anything runs.
    L10n::shared();
    APIClient::shared();
    return app.exec();
}
