// click_player <sink> [seconds] [hz]: plays a click (a burst of hz, 2000 by default)
// every 700 ms of the steady clock (CLOCK_MONOTONIC) into the sink. Several players,
// started at any moment and restarted at will, stay in step: their clicks are a
// shared ground truth for how a recording lines its sources up. PULSE_PROP sets the
// client's properties (a stand-in call app's name and binary).
//
// Each write is timed by the server's latest timing report as it is: the sample at
// the server's read index sounds at the report's moment plus the sink's latency, and
// the rest follow at the rate. (libpulse's interpolated latency, which pa_simple
// offers, strays by several milliseconds for seconds after a stream starts, and
// differently for every player.) Until a report made while playing, no clicks (the
// pilot of CLICK_PILOT_HZ, if any, timed by a guess). SIGUSR1 corks the stream and
// uncorks it again, as a call app pauses its output.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Clicks.h"

namespace {
constexpr int rate = 48000;
constexpr long long requestEveryNs = 20'000'000;

using namespace std::chrono;

long long steadyNs()
{
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Player
{
    pa_mainloop *loop = nullptr;
    const char *sink = nullptr;
    double hz = 2000;
    int pilotHz = clicks::pilotFromEnvironment();
    pa_stream *stream = nullptr;
    bool corked = false;
    long long endNs = 0;
    long long requestedAt = 0;
    std::vector<float> block;
};

// When the sample at the stream's write index will sound (steady clock, ns), or -1.
long long writeIndexSoundsAt(pa_stream *s)
{
    const pa_timing_info *t = pa_stream_get_timing_info(s);
    if (!t || !t->playing || t->read_index_corrupt || t->write_index_corrupt)
        return -1;
    const long long wallToSteady =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() - steadyNs();
    const long long reported =
        (long long)t->timestamp.tv_sec * 1'000'000'000 + (long long)t->timestamp.tv_usec * 1000 - wallToSteady;
    const long long ahead = (t->write_index - t->read_index) / (long long)sizeof(float);
    return reported + (long long)t->sink_usec * 1000 + ahead * 1'000'000'000 / rate;
}

void onWrite(pa_stream *s, size_t bytes, void *data)
{
    auto *p = static_cast<Player *>(data);
    const long long now = steadyNs();
    if (now >= p->endNs) {
        pa_mainloop_quit(p->loop, 0);
        return;
    }
    if (now - p->requestedAt >= requestEveryNs) {
        if (pa_operation *op = pa_stream_update_timing_info(s, nullptr, nullptr))
            pa_operation_unref(op);
        p->requestedAt = now;
    }
    const long long start = writeIndexSoundsAt(s);
    const size_t frames = bytes / sizeof(float);
    p->block.assign(frames, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        const long long offset = (long long)i * 1'000'000'000 / rate;
        p->block[i] = start >= 0 ? clicks::sampleAt(start + offset, p->hz, p->pilotHz)
                                 : clicks::pilotAt(now + offset, p->pilotHz);
    }
    pa_stream_write(s, p->block.data(), frames * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

void onStream(pa_stream *s, void *data)
{
    auto *p = static_cast<Player *>(data);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED) {
        std::fprintf(stderr, "click_player: %s\n", pa_strerror(pa_context_errno(pa_stream_get_context(s))));
        pa_mainloop_quit(p->loop, 1);
    }
}

void onContext(pa_context *c, void *data)
{
    auto *p = static_cast<Player *>(data);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
        pa_stream *s = pa_stream_new(c, "Clicks", &spec, nullptr);
        p->stream = s;
        pa_buffer_attr attr{};
        attr.maxlength = UINT32_MAX;
        attr.tlength = 4 * rate * clicks::playerLatencyMs / 1000;
        attr.prebuf = UINT32_MAX;
        attr.minreq = 4 * rate * 5 / 1000;
        attr.fragsize = UINT32_MAX;
        pa_stream_set_state_callback(s, onStream, p);
        pa_stream_set_write_callback(s, onWrite, p);
        if (pa_stream_connect_playback(s, p->sink, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
            std::fprintf(stderr, "click_player: %s\n", pa_strerror(pa_context_errno(c)));
            pa_mainloop_quit(p->loop, 1);
        }
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        std::fprintf(stderr, "click_player: %s\n", pa_strerror(pa_context_errno(c)));
        pa_mainloop_quit(p->loop, 1);
        break;
    default:
        break;
    }
}
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: click_player <sink> [seconds] [hz]\n");
        return 2;
    }
    Player p;
    p.sink = argv[1];
    p.endNs = steadyNs() + (long long)((argc > 2 ? std::atof(argv[2]) : 3600) * 1e9);
    p.hz = argc > 3 ? std::atof(argv[3]) : 2000;
    p.loop = pa_mainloop_new();
    pa_context *c = pa_context_new(pa_mainloop_get_api(p.loop), "click_player");
    pa_context_set_state_callback(c, onContext, &p);
    pa_signal_init(pa_mainloop_get_api(p.loop));
    pa_signal_new(
        SIGUSR1,
        [](pa_mainloop_api *, pa_signal_event *, int, void *data) {
            auto *player = static_cast<Player *>(data);
            if (!player->stream)
                return;
            player->corked = !player->corked;
            if (pa_operation *op = pa_stream_cork(player->stream, player->corked, nullptr, nullptr))
                pa_operation_unref(op);
        },
        &p);
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        std::fprintf(stderr, "click_player: %s\n", pa_strerror(pa_context_errno(c)));
        return 1;
    }
    int result = 0;
    pa_mainloop_run(p.loop, &result);
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_mainloop_free(p.loop);
    return result;
}
