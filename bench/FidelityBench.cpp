// bench_fidelity: how faithfully a recording keeps the meeting's timeline on the real
// sound server, through the cases of tests/recording/TimelineCases.h (steady, a
// second stream of the call app, the sound server restarting mid-take), where the
// microphone carries the call's own samples; then a 1 kHz call tone recorded for
// FIDELITY_TONE_SECONDS (30) with busy loops on every core. Last line:
// "fidelity: <ms> ms worst offset change, <ms> ms worst hole, <s> s call lost on
// server restart, <ms> ms length error vs wall clock".
#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "recording/TimelineCases.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevanto"));
    fidelity::waitFor(5000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; });

    struct Case
    {
        const char *name;
        timeline::Event event;
    };
    double worstChange = 0, worstHole = 0, callLost = 0, lengthError = 0;
    for (const Case c : {Case{"steady", timeline::Event::steady}, Case{"second stream", timeline::Event::secondStream},
                         Case{"server restart", timeline::Event::serverRestart}}) {
        fidelity::waitFor(5000, [] { return AudioSystem::shared()->snapshot()->defaultSource == u"mic"; });
        const timeline::Outcome out = timeline::run(c.event);
        if (!out.error.isEmpty()) {
            std::fprintf(stderr, "bench_fidelity: %s: %s\n", c.name, qPrintable(out.error));
            return 1;
        }
        const auto changes = clicks::deviations(out.offsets); // all of them, unlike the test
        const double change = changes.empty() ? 1e9 : changes.front() * 1000;
        std::printf("%s: %d/%d clicks, median %+.2f ms, worst change %.2f ms, worst hole %.0f ms, length error %+.1f ms",
                    c.name, out.micClicks, out.callClicks, clicks::median(out.offsets) * 1000, change, out.worstHoleMs,
                    out.lengthErrorMs);
        if (c.event == timeline::Event::serverRestart)
            std::printf(", call lost %.2f s, microphone lost %.2f s", out.callLostSeconds, out.microphoneLostSeconds);
        std::printf("\n  call minus microphone:");
        for (const auto &o : out.offsets)
            std::printf(" %.1fs:%+.1f", o.at, o.seconds * 1000);
        std::printf("\n");
        worstChange = std::max(worstChange, change);
        worstHole = std::max(worstHole, out.worstHoleMs);
        lengthError = std::max(lengthError, std::fabs(out.lengthErrorMs));
        if (c.event == timeline::Event::serverRestart)
            callLost = out.callLostSeconds;
    }

    const int toneSeconds = qEnvironmentVariableIntValue("FIDELITY_TONE_SECONDS") > 0
                                ? qEnvironmentVariableIntValue("FIDELITY_TONE_SECONDS")
                                : 30;
    const fidelity::ToneOutcome tone = fidelity::runToneUnderLoad(toneSeconds);
    if (!tone.error.isEmpty()) {
        std::fprintf(stderr, "bench_fidelity: %s\n", qPrintable(tone.error));
        return 1;
    }
    std::printf("every core busy: tone first heard at %.2f s, %.2f%% kept, longest gap %d ms at %.2f s\n",
                tone.firstToneAt, tone.keptPercent, tone.longestGapMs, tone.longestGapAt);
    worstHole = std::max(worstHole, double(tone.longestGapMs));
    std::printf("fidelity: %.1f ms worst offset change, %.0f ms worst hole, %.2f s call lost on server restart, %.1f ms "
                "length error vs wall clock\n",
                worstChange, worstHole, callLost, lengthError);
    return 0;
}
