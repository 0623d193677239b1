// click_player <sink> [seconds] [hz]: plays a click (a burst of hz, 2000 by default) every 700 ms of the steady clock
// (CLOCK_MONOTONIC) into the sink, each click timed by the stream's latency to
// sound at its multiple of the period. Several players, started at any moment
// and restarted at will, stay in step: their clicks are a shared ground truth
// for how a recording lines its sources up. PULSE_PROP sets the client's
// properties (a stand-in call app's name and binary).
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
constexpr int rate = 48000;
constexpr long long periodNs = 700'000'000;
constexpr long long clickNs = 4'000'000; // a 4 ms burst of 2 kHz under a raised cosine
constexpr int blockFrames = 240;

float clickAt(long long ns, double hz)
{
    const long long phase = ns % periodNs;
    if (phase >= clickNs)
        return 0.0f;
    const double t = double(phase) / 1e9;
    const double envelope = 0.5 - 0.5 * std::cos(2 * M_PI * double(phase) / double(clickNs));
    return float(0.8 * envelope * std::sin(2 * M_PI * hz * t));
}
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: click_player <sink> [seconds]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3600;
    const double hz = argc > 3 ? std::atof(argv[3]) : 2000;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = UINT32_MAX;
    attr.tlength = 4 * rate * 30 / 1000;
    attr.prebuf = UINT32_MAX;
    attr.minreq = UINT32_MAX;
    attr.fragsize = UINT32_MAX;
    int error = 0;
    pa_simple *s = pa_simple_new(nullptr, "click_player", PA_STREAM_PLAYBACK, argv[1], "Clicks", &spec, nullptr, &attr, &error);
    if (!s) {
        std::fprintf(stderr, "click_player: %s\n", pa_strerror(error));
        return 1;
    }
    using namespace std::chrono;
    const auto end = steady_clock::now() + duration<double>(seconds);
    std::vector<float> block(blockFrames);
    while (steady_clock::now() < end) {
        const pa_usec_t latency = pa_simple_get_latency(s, &error);
        const long long start = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()
                                + (latency == pa_usec_t(-1) ? 0 : (long long)latency * 1000);
        for (int i = 0; i < blockFrames; ++i)
            block[size_t(i)] = clickAt(start + (long long)i * 1'000'000'000 / rate, hz);
        if (pa_simple_write(s, block.data(), block.size() * sizeof(float), &error) < 0) {
            std::fprintf(stderr, "click_player: %s\n", pa_strerror(error));
            return 1;
        }
    }
    pa_simple_drain(s, &error);
    pa_simple_free(s);
    return 0;
}
