// bench_fidelity: how faithfully a recording keeps the meeting's timeline, on the
// real sound server. Click trains on the microphone and on a stand-in Zoom whose
// stream starts 3 s late, stops and starts again, with the microphone gone for 3 s;
// then a 1 kHz call tone recorded for FIDELITY_TONE_SECONDS (30) with busy loops on
// every core. Last line: "fidelity: <ms> ms max channel offset change, <ms> ms
// length error, <percent>% call tone kept under load".
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

#include "recording/FidelityScenario.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevanto"));
    fidelity::waitFor(5000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; });

    const fidelity::Outcome timeline = fidelity::run();
    if (!timeline.error.isEmpty()) {
        std::fprintf(stderr, "bench_fidelity: %s\n", qPrintable(timeline.error));
        return 1;
    }
    std::printf("clicks: microphone %d, call %d; call minus microphone:", timeline.micClicks, timeline.callClicks);
    for (const auto &o : timeline.offsets)
        std::printf(" %.1fs:%+.1fms", o.at, o.seconds * 1000);
    std::printf("\n");
    const auto changes = timeline.offsetChanges();
    const double maxChange = changes.empty() ? 1e9 : changes.front() * 1000;
    // The last AAC packet is padded to a whole frame: a file up to that much longer
    // than the recording holds every moment of it and nothing more.
    const double padding = 1024.0 / 48000 * 1000;
    const double over = (timeline.lengthSeconds - timeline.durationSeconds) * 1000;
    const double lengthError = over < 0 ? -over : std::max(0.0, over - padding);
    std::printf("length: %.3f s decoded, %.3f s recorded (the last packet pads up to 21 ms)\n", timeline.lengthSeconds,
                timeline.durationSeconds);

    const int toneSeconds = qEnvironmentVariableIntValue("FIDELITY_TONE_SECONDS") > 0
                                ? qEnvironmentVariableIntValue("FIDELITY_TONE_SECONDS")
                                : 30;
    const fidelity::ToneOutcome tone = fidelity::runToneUnderLoad(toneSeconds);
    if (!tone.error.isEmpty()) {
        std::fprintf(stderr, "bench_fidelity: %s\n", qPrintable(tone.error));
        return 1;
    }
    std::printf("tone under load: first heard at %.2f s, longest gap %d ms at %.2f s\n", tone.firstToneAt,
                tone.longestGapMs, tone.longestGapAt);
    std::printf("fidelity: %.1f ms max channel offset change, %.1f ms length error, %.2f%% call tone kept under load\n",
                maxChange, lengthError, tone.keptPercent);
    return 0;
}
