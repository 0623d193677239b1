#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QLoggingCategory>
#include <QSessionManager>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <cstring>
#include <memory>

#include "BuildConfig.h"
#include "app/AppModel.h"
#include "app/GracefulQuit.h"
#include "app/ShellScenes.h"
#include "app/SingleInstance.h"
#include "app/TrayIcon.h"
#include "app/CrashReporterClient.h"
#include "app/UpdaterSetup.h"
#include "ui/FeedbackModel.h"
#include "intents/Automation.h"
#include "intents/AutomationCli.h"
#include "platform/CallbackChannel.h"
#include "platform/DisplaySession.h"
#include "platform/GlobalShortcut.h"
#include "platform/JournalLog.h"
#include "platform/TerminationSignals.h"
#include "service/APIClient.h"
#include "service/HttpConnection.h"
#include "service/L10n.h"
#include "ui/ToggleRecordingShortcut.h"

Q_IMPORT_QML_PLUGIN(BrevantoPlugin)
Q_LOGGING_CATEGORY(lcMain, "brevanto.main")

namespace {

bool hasArgument(int argc, char *argv[], const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// `brevanto --toggle-recording`: for desktops that bind their own keys. Asks
// the running app to start or stop a recording, as the global shortcut does.
int toggleRecordingInRunningApp(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString error;
    switch (SingleInstance::callRunning(QDBusConnection::sessionBus(), QStringLiteral("ToggleRecording"), &error)) {
    case SingleInstance::Answer::Done:
        return 0;
    case SingleInstance::Answer::Refused:
        std::fprintf(stderr, "brevanto: %s\n", qPrintable(error));
        return 1;
    case SingleInstance::Answer::None:
        break;
    }
    std::fprintf(stderr, "brevanto: Brevanto is not running, so there is no recording to start or stop. (%s)\n",
                 qPrintable(error));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The installed desktop entry hands a brevanto: address over as the only argument.
    char callbackFlag[] = "--callback";
    char *forwarded[] = {argv[0], callbackFlag, argc == 2 ? argv[1] : nullptr, nullptr};
    if (argc == 2 && std::strncmp(argv[1], "brevanto:", 9) == 0) {
        argc = 3;
        argv = forwarded;
    }
    // Started by the browser with a brevanto: address: hand it to the running app and end.
    if (const auto exitCode = CallbackChannel::runForwarderIfAsked(argc, argv))
        return *exitCode;
    if (hasArgument(argc, argv, "--toggle-recording"))
        return toggleRecordingInRunningApp(argc, argv);
    if (const auto exitCode = AutomationCli::runIfAsked(argc, argv))
        return *exitCode;

    const QString platform = DisplaySession::choosePlatform();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationName(QStringLiteral("Brevanto"));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildConfig::version));
    QApplication::setDesktopFileName(QStringLiteral("digital.ozr.brevanto"));
    QApplication::setQuitOnLastWindowClosed(false);
    JournalLog::install();
    if (!platform.isEmpty())
        qCInfo(lcMain) << "Wayland session: running on Xwayland, where the prompt and the toast can be placed";

    // One app per user: a second launch shows the first one's menu and ends.
    SingleInstance instance(QDBusConnection::sessionBus());
    if (instance.claim() == SingleInstance::Claim::AlreadyRunning) {
        QString error;
        const auto answer = SingleInstance::callRunning(instance.bus(), QStringLiteral("Activate"), &error);
        if (answer == SingleInstance::Answer::Done)
            return 0;
        if (answer == SingleInstance::Answer::Refused) {
            qCWarning(lcMain).noquote() << error;
            return 1;
        }
        qCCritical(lcMain) << "Brevanto already runs but does not answer:" << error;
        return 1;
    }

    // Every connection (service, uploads, updates, crash reports) goes the way
    // the system's proxy settings say.
    HttpConnection::useSystemProxies();
    // The interface language first (it installs the translator), then the
    // service client, whose configuration must be sound before anything runs.
    L10n::shared();
    APIClient::shared();
    // Errors and crashes are reported only when the build names an endpoint.
    CrashReporterClient::configureCrashReporting(&app);
    FeedbackModel::setLastErrorEventSource(&CrashReporter::lastErrorEventId);

    // Scripts and the desktop's search reach the app on the same connection.
    Automation automation(APIClient::shared());
    if (instance.bus().isConnected()) {
        QDBusConnection bus = instance.bus();
        if (!automation.registerOn(bus))
            qCWarning(lcMain) << "the automation interface could not be exported";
    }

    auto dependencies = AppModel::Dependencies::forApp();
    UpdaterSetup::addTo(dependencies);
    auto model = std::make_unique<AppModel>(std::move(dependencies));
    auto scenes = std::make_unique<ShellScenes>(model.get());
    scenes->start(TrayIcon::isAvailable());

    QObject::connect(&instance, &SingleInstance::activateRequested, scenes.get(), &ShellScenes::activate);
    QObject::connect(&instance, &SingleInstance::toggleRecordingRequested, model.get(),
                     [m = model.get()] { m->toggleRecordingFromShortcut(); });

    const auto shortcut = GlobalShortcut::forDesktop(QString::fromLatin1(GlobalShortcut::toggleRecording),
                                                     L10n::shared()->translate(u"Start or stop a recording"));
    ToggleRecordingShortcut::setSupported(shortcut != nullptr);
    if (shortcut) {
        // The shortcut recorder of the setup and settings windows binds its changes here.
        ToggleRecordingShortcut::setBackend(shortcut.get());
        QObject::connect(shortcut.get(), &GlobalShortcut::released, model.get(),
                         [m = model.get()] { m->toggleRecordingFromShortcut(); });
        const QKeySequence keys = GlobalShortcut::stored(QString::fromLatin1(GlobalShortcut::toggleRecording));
        if (shortcut->bind(keys))
            qCInfo(lcMain) << "global shortcut" << keys.toString(QKeySequence::PortableText) << "through"
                           << shortcut->backendName();
    }

    // A quit, a kill or the end of the session stops a recording first.
    GracefulQuit quit(model.get());
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &quit, &GracefulQuit::onSignal);
    QObject::connect(scenes.get(), &ShellScenes::quitRequested, &quit, &GracefulQuit::request);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &quit, [&quit](QSessionManager &) { quit.request(); });
    QObject::connect(&quit, &GracefulQuit::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // An installed update restarts the app through the same careful quit.
    UpdaterSetup::start(*model, [&quit] { quit.request(); });

    const int code = app.exec();
    // The windows go before the coordinator they show; the coordinator's upload
    // queue releases the recordings folder's lock as it goes.
    scenes.reset();
    model.reset();
    return code;
}
