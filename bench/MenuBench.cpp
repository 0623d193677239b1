// bench_menu: what the open menu window costs while a meeting is recorded. The
// coordinator records all audio on the sound daemon (a tone on the microphone, a
// stand-in call playing into the speaker); the menu window alternates between
// shown (clock and level meters moving) and hidden, BENCH_SECONDS (20) each,
// twice, and the process's CPU is compared between the two.
// Last line: "menu: <percent>% of a core open, <percent>% closed".
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <sys/resource.h>

#include "StandinService.h"
#include "app/AppModel.h"
#include "platform/AudioSystem.h"
#include "platform/NetworkMonitor.h"
#include "service/APIClient.h"
#include "service/L10n.h"
#include "support/FakeUserPresence.h"
#include "support/MemoryTokenStore.h"
#include "support/StandInCallApp.h"

#include "BenchSupport.h"

Q_IMPORT_QML_PLUGIN(BrevantoPlugin)

namespace {

using bench::cpuPercentOver;
using bench::SteadyNetwork;
using bench::waitUntil;

// Returns 0 after printing the result, or 1 when the menu cannot be built. The model's
// dependencies hold plain pointers to the client, network and presence, so these are declared
// before the model and outlive it.
QCoro::Task<int> run(int seconds)
{
    StandinService standin;
    standin.listen();
    StandinService::User user;
    user.id = QStringLiteral("bench-user");
    user.email = QStringLiteral("bench@example.com");
    user.displayName = QStringLiteral("Bench");
    standin.addUser(user);
    auto tokens = std::make_shared<MemoryTokenStore>();
    // The refresh token is in the store before the model exists, so sign-in needs no user action;
    // the wait for an active user below relies on it.
    tokens->token = standin.issueSession(user.id).refreshToken;
    APIClient client(standin.baseURL(), tokens);

    QTemporaryDir root;
    SteadyNetwork network;
    FakeUserPresence presence;
    AppModel::Dependencies deps;
    deps.api = &client;
    deps.presence = &presence;
    deps.network = &network;
    deps.recordingsRoot = root.path();
    // Fixed answers stand in for the permission checks, so no check can hold up the start of the
    // recording.
    deps.permissions.hasInput = [] { return true; };
    deps.permissions.probeMicrophone = []() -> QCoro::Task<Permissions::Probe> {
        co_return Permissions::Probe::opened;
    };
    deps.permissions.probeMeetingAudio = []() -> QCoro::Task<bool> { co_return true; };
    deps.permissions.openSoundSettings = [] { return false; };
    AppModel model(std::move(deps));
    AudioSystem *audio = AudioSystem::shared();
    co_await waitUntil([&] { return audio->snapshot()->connected && model.auth()->activeUser().has_value(); },
                       std::chrono::milliseconds(20));

    // The window as the shell keeps it: built once, shown and hidden.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    L10n::shared()->registerEngine(&engine);
    QQuickWindow window;
    window.resize(320, 400);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Brevanto\nMenuContent {}\n", QUrl(QStringLiteral("qrc:/bench/Menu.qml")));
    QObject *object = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}});
    auto *menu = qobject_cast<QQuickItem *>(object);
    if (!menu) {
        std::fprintf(stderr, "the menu did not load: %s\n", qPrintable(component.errorString()));
        co_return 1;
    }
    // Without a visual parent in the window the item would never be drawn. This does not pass
    // ownership, hence the explicit delete at the end.
    menu->setParentItem(window.contentItem());

    StandInCallApp call(StandInCallApp::Kind::zoom);
    // Covers the four measured stretches plus 30 seconds for start-up and settling: with 20
    // seconds each, 4 * 20 + 30 = 110.
    call.playTone(880, 4 * seconds + 30);
    QTemporaryDir toneDir;
    StandInCallApp::writeTone(toneDir.filePath(QStringLiteral("voice.wav")), 440, 4 * seconds + 30);
    QProcess voice;
    voice.start(QStringLiteral("paplay"),
                {"--latency-msec=40", "-d", "micfeed", toneDir.filePath(QStringLiteral("voice.wav"))});

    model.startRecording(QString());
    co_await waitUntil([&] { return model.recorder()->state() == MeetingRecorder::State::recording; },
                       std::chrono::milliseconds(20));
    co_await QCoro::sleepFor(std::chrono::seconds(2)); // capture settles

    double open = 0;
    double closed = 0;
    // Alternating open and closed spreads any slow drift in the recording's cost over both sums.
    // Each sum holds two percentages, so 3 and 5 print as 4.00.
    for (int round = 0; round < 2; ++round) {
        window.show();
        QMetaObject::invokeMethod(menu, "opened");
        open += co_await cpuPercentOver(std::chrono::seconds(seconds));
        window.hide();
        closed += co_await cpuPercentOver(std::chrono::seconds(seconds));
    }
    model.stopRecording();
    voice.kill();
    voice.waitForFinished();
    // Deleted while the model, engine and window it uses still exist.
    delete object;

    std::printf("menu: %.2f%% of a core open, %.2f%% closed\n", open / 2, closed / 2);
    std::fflush(stdout);
    co_return 0;
}

QCoro::Task<> main(int seconds)
{
    const int code = co_await run(seconds);
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevanto"));
    // Unset, non-numeric, zero and negative values all give 20.
    const int seconds =
        qEnvironmentVariableIntValue("BENCH_SECONDS") > 0 ? qEnvironmentVariableIntValue("BENCH_SECONDS") : 20;
    // The coroutine runs at once up to its first suspension; the event loop below resumes it.
    auto task = main(seconds);
    return app.exec();
}
