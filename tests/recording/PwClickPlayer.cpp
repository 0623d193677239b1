// pw_click_player <sink> [seconds] [hz] [app.name] [app.binary]: click_player for
// PipeWire, as a native client. A click every 700 ms of the steady clock, each timed by
// the graph: the buffer filled in a cycle sounds at the cycle's time plus the stream's
// delay. Through pipewire-pulse a player only knows the latency that layer reports,
// which wanders with its buffer by up to some tens of milliseconds; this one is
// exact to a sample, so it is the yardstick of the fidelity test on PipeWire. The
// optional name and binary make it a stand-in call app (a native client has no
// process id in its streams).
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Clicks.h"

namespace {
constexpr int rate = 48000;

struct Player
{
    pw_main_loop *loop = nullptr;
    pw_stream *stream = nullptr;
    double hz = 2000;
    int pilotHz = clicks::pilotFromEnvironment();
};

void onProcess(void *data)
{
    auto *player = static_cast<Player *>(data);
    pw_buffer *b = pw_stream_dequeue_buffer(player->stream);
    if (!b)
        return;
    spa_buffer *buf = b->buffer;
    auto *out = static_cast<float *>(buf->datas[0].data);
    if (!out)
        return;
    const uint32_t frames =
        std::min<uint32_t>(b->requested ? uint32_t(b->requested) : 1024, buf->datas[0].maxsize / sizeof(float));
    pw_time time{};
    pw_stream_get_time_n(player->stream, &time, sizeof(time));
    long long start = time.now;
    if (time.rate.denom)
        start += time.delay * 1'000'000'000LL * time.rate.num / time.rate.denom;
    // What is queued ahead of this buffer sounds first.
    start += (long long)(time.queued / sizeof(float) + time.buffered) * 1'000'000'000LL / rate;
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = clicks::sampleAt(start + (long long)i * 1'000'000'000LL / rate, player->hz, player->pilotHz);
    buf->datas[0].chunk->offset = 0;
    buf->datas[0].chunk->stride = sizeof(float);
    buf->datas[0].chunk->size = frames * sizeof(float);
    pw_stream_queue_buffer(player->stream, b);
}

const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = onProcess;
    return e;
}();

void quit(void *data, int)
{
    pw_main_loop_quit(static_cast<Player *>(data)->loop);
}
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pw_click_player <sink> [seconds] [hz] [app.name] [app.binary]\n");
        return 2;
    }
    pw_init(&argc, &argv);
    Player player;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3600;
    player.hz = argc > 3 ? std::atof(argv[3]) : 2000;
    player.loop = pw_main_loop_new(nullptr);
    pw_loop *loop = pw_main_loop_get_loop(player.loop);
    pw_loop_add_signal(loop, SIGINT, quit, &player);
    pw_loop_add_signal(loop, SIGTERM, quit, &player);
    timespec end{time_t(seconds), long((seconds - std::floor(seconds)) * 1e9)};
    spa_source *timer = pw_loop_add_timer(
        loop, [](void *data, uint64_t) { quit(data, 0); }, &player);
    pw_loop_update_timer(loop, timer, &end, nullptr, false);

    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Communication", PW_KEY_TARGET_OBJECT, argv[1],
                                             "node.target", argv[1], PW_KEY_NODE_LATENCY, "1024/48000", nullptr);
    if (argc > 4)
        pw_properties_set(props, PW_KEY_APP_NAME, argv[4]);
    if (argc > 5)
        pw_properties_set(props, PW_KEY_APP_PROCESS_BINARY, argv[5]);
    player.stream = pw_stream_new_simple(loop, "Clicks", props, &events, &player);

    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = rate;
    info.channels = 1;
    const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    if (pw_stream_connect(
            player.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
            params, 1)
        < 0) {
        std::fprintf(stderr, "pw_click_player: cannot connect to %s\n", argv[1]);
        return 1;
    }
    pw_main_loop_run(player.loop);
    pw_stream_destroy(player.stream);
    pw_main_loop_destroy(player.loop);
    pw_deinit();
    return 0;
}
