// recording_runner <recordings folder> <base URL> <session file>: records the
// default microphone and everything the speakers play into a new recording,
// uploading while it runs, until it is killed. Prints "recording <id>" once the
// recording runs. The crash test kills it mid-chunk and starts the queue again.
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <cstdio>

#include "platform/AudioSystem.h"

#include "support/FakeNetworkMonitor.h"
#include "recording/MeetingRecorder.h"
#include "uploads/UploadQueue.h"
#include "uploads/UploadSession.h"

namespace {
QCoro::Task<> record(MeetingRecorder &recorder)
{
    // The app's sound-server view is up long before anyone records; here it just started.
    AudioSystem *audio = AudioSystem::shared();
    while (!audio->snapshot()->connected)
        co_await qCoro(audio, &AudioSystem::connectedChanged);
    try {
        co_await recorder.start(QStringLiteral("auto"), std::nullopt, std::nullopt);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "recording_runner: %s\n", e.what());
        QCoreApplication::exit(1);
        co_return;
    }
    std::printf("recording %s\n", qPrintable(LocalRecording::idText(recorder.recordingId())));
    std::fflush(stdout);
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevanto"));
    const auto run = RunnerArguments::read(app.arguments());
    if (!run)
        return 2;
    UploadSession session(run->baseURL, run->auth);
    FakeNetworkMonitor network;
    UploadQueue queue({.root = run->folder, .api = session.client(), .monitor = &network});
    queue.setUserId(run->userId());
    MeetingRecorder recorder(&queue);
    auto recording = record(recorder);
    return app.exec();
}
