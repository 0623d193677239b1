// signal_player <seconds> [seed] [sink]: the stand-in call app of bench_fidelity.
// Plays the bench's signal (FidelitySignal.h) into the sink (the default sink when
// none is named, so the stream follows a change of default like a call app's).
// SIGUSR1 corks the stream and SIGUSR2 uncorks it, as a call app does when it puts
// the call on hold; SIGTERM ends it. PULSE_PROP sets the client's properties.
// It ends with status 1 when the server goes away.
//
// signal_player --wav <path> <seconds> [seed]: writes the same signal as a WAV file
// (16-bit mono 48 kHz) for players of other kinds (pw-cat).
#include <pulse/pulseaudio.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FidelitySignal.h"

namespace {
constexpr int rate = fidelitysignal::rate;

struct Player
{
    pa_mainloop *loop = nullptr;
    pa_stream *stream = nullptr;
    const char *sink = nullptr;
    fidelitysignal::Generator signal{1};
    long long endNs = 0;
    std::vector<float> block;
};

long long steadyNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

void onWrite(pa_stream *s, size_t bytes, void *data)
{
    auto *p = static_cast<Player *>(data);
    if (steadyNs() >= p->endNs) {
        pa_mainloop_quit(p->loop, 0);
        return;
    }
    p->block.resize(bytes / sizeof(float));
    for (float &sample : p->block)
        sample = p->signal.next();
    pa_stream_write(s, p->block.data(), p->block.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

void onStream(pa_stream *s, void *data)
{
    auto *p = static_cast<Player *>(data);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED) {
        std::fprintf(stderr, "signal_player: %s\n", pa_strerror(pa_context_errno(pa_stream_get_context(s))));
        pa_mainloop_quit(p->loop, 1);
    }
}

void onContext(pa_context *c, void *data)
{
    auto *p = static_cast<Player *>(data);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
        p->stream = pa_stream_new(c, "Call", &spec, nullptr);
        // A call app's short buffer: 40 ms ahead of the sink.
        pa_buffer_attr attr{};
        attr.maxlength = UINT32_MAX;
        attr.tlength = sizeof(float) * rate * 40 / 1000;
        attr.prebuf = UINT32_MAX;
        attr.minreq = sizeof(float) * rate * 10 / 1000;
        attr.fragsize = UINT32_MAX;
        pa_stream_set_state_callback(p->stream, onStream, p);
        pa_stream_set_write_callback(p->stream, onWrite, p);
        if (pa_stream_connect_playback(p->stream, p->sink, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
            std::fprintf(stderr, "signal_player: %s\n", pa_strerror(pa_context_errno(c)));
            pa_mainloop_quit(p->loop, 1);
        }
        break;
    }
    case PA_CONTEXT_FAILED:
        std::fprintf(stderr, "signal_player: %s\n", pa_strerror(pa_context_errno(c)));
        pa_mainloop_quit(p->loop, 1);
        break;
    default:
        break;
    }
}

void onSignal(pa_mainloop_api *, pa_signal_event *, int sig, void *data)
{
    auto *p = static_cast<Player *>(data);
    if (sig == SIGTERM || sig == SIGINT) {
        pa_mainloop_quit(p->loop, 0);
        return;
    }
    if (p->stream && pa_stream_get_state(p->stream) == PA_STREAM_READY) {
        if (pa_operation *op = pa_stream_cork(p->stream, sig == SIGUSR1 ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(op);
    }
}

int writeWav(const char *path, double seconds, unsigned seed)
{
    FILE *out = std::fopen(path, "wb");
    if (!out)
        return 1;
    const auto frames = unsigned(seconds * rate);
    auto u32 = [&](unsigned v) {
        const unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                                    (unsigned char)(v >> 24)};
        std::fwrite(b, 1, 4, out);
    };
    auto u16 = [&](unsigned v) {
        const unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
        std::fwrite(b, 1, 2, out);
    };
    std::fwrite("RIFF", 1, 4, out);
    u32(36 + frames * 2);
    std::fwrite("WAVEfmt ", 1, 8, out);
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    std::fwrite("data", 1, 4, out);
    u32(frames * 2);
    fidelitysignal::Generator signal(seed);
    for (unsigned i = 0; i < frames; ++i)
        u16(unsigned(short(signal.next() * 32767)) & 0xffff);
    return std::fclose(out) == 0 ? 0 : 1;
}
}

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--wav") == 0)
        return writeWav(argv[2], std::atof(argv[3]), argc > 4 ? unsigned(std::atoi(argv[4])) : 1);
    if (argc < 2) {
        std::fprintf(stderr, "usage: signal_player <seconds> [seed] [sink] | --wav <path> <seconds> [seed]\n");
        return 2;
    }
    Player p;
    p.endNs = steadyNs() + (long long)(std::atof(argv[1]) * 1e9);
    p.signal = fidelitysignal::Generator(argc > 2 ? unsigned(std::atoi(argv[2])) : 1);
    p.sink = argc > 3 ? argv[3] : nullptr;
    p.loop = pa_mainloop_new();
    pa_mainloop_api *api = pa_mainloop_get_api(p.loop);
    pa_signal_init(api);
    for (int sig : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT})
        pa_signal_new(sig, onSignal, &p);
    // No name of its own: PULSE_PROP's application.name stands (a call app's).
    pa_context *c = pa_context_new_with_proplist(api, nullptr, nullptr);
    pa_context_set_state_callback(c, onContext, &p);
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        std::fprintf(stderr, "signal_player: %s\n", pa_strerror(pa_context_errno(c)));
        return 1;
    }
    int result = 0;
    pa_mainloop_run(p.loop, &result);
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_signal_done();
    pa_mainloop_free(p.loop);
    return result;
}
