// FFmpeg's libraries are opened the first time the recorder encodes or
// converts audio, not when the app starts. Linked directly, libavcodec brings
// some sixty codec libraries of its own (video encoders, SVG and font
// rendering), which every launch would load and relocate, costing a tray app
// tens of milliseconds and several megabytes before its icon shows.
//
// The functions below stand in for the few FFmpeg functions the encoder and
// the sample converter call: each resolves its namesake once and forwards to
// it. Where the library cannot be opened they fail the way FFmpeg itself
// reports failures (no encoder, no context, an error code), so an encoder or
// converter is simply not made and the recorder reports it as usual.
#include <QLoggingCategory>
#include <QString>
#include <cerrno>
#include <dlfcn.h>

#include "recording/RecordingLog.h"

// Hidden: a library loaded later must never bind to these instead of FFmpeg's own.
#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

namespace {

enum class Library { avutil, avcodec, swresample };

// The sonames of the major versions the headers describe.
#define BREVANTO_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)

void *openLibrary(const char *soname)
{
    void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        qCCritical(lcRecorder) << "audio encoding is unavailable:" << dlerror();
    return handle;
}

void *handle(Library library)
{
    // Opened once each, whichever thread asks first; kept for the process's life.
    switch (library) {
    case Library::avutil: {
        static void *const h = openLibrary(BREVANTO_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR));
        return h;
    }
    case Library::avcodec: {
        static void *const h = openLibrary(BREVANTO_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR));
        return h;
    }
    case Library::swresample: {
        static void *const h = openLibrary(BREVANTO_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR));
        return h;
    }
    }
    return nullptr;
}

template<typename Function> Function resolve(Library library, const char *name)
{
    void *h = handle(library);
    void *symbol = h ? dlsym(h, name) : nullptr;
    if (h && !symbol)
        qCCritical(lcRecorder) << "audio encoding is unavailable: no" << name << "in FFmpeg";
    return reinterpret_cast<Function>(symbol);
}

} // namespace

// One forwarding function: `failed` is what it returns when FFmpeg is missing.
#define BREVANTO_FORWARD(library, result, name, parameters, arguments, failed)                                         \
    result name parameters                                                                                             \
    {                                                                                                                  \
        static const auto f = resolve<decltype(&name)>(Library::library, #name);                                       \
        return f ? f arguments : failed;                                                                               \
    }
#define BREVANTO_FORWARD_VOID(library, name, parameters, arguments)                                                    \
    void name parameters                                                                                               \
    {                                                                                                                  \
        static const auto f = resolve<decltype(&name)>(Library::library, #name);                                       \
        if (f)                                                                                                         \
            f arguments;                                                                                               \
    }

extern "C" {

BREVANTO_FORWARD_VOID(avutil, av_log_set_level, (int level), (level))
BREVANTO_FORWARD(avutil, AVFrame *, av_frame_alloc, (void), (), nullptr)
BREVANTO_FORWARD_VOID(avutil, av_frame_free, (AVFrame * *frame), (frame))
BREVANTO_FORWARD(avutil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align), AVERROR(ENOSYS))
BREVANTO_FORWARD(avutil, int, av_frame_make_writable, (AVFrame * frame), (frame), AVERROR(ENOSYS))
BREVANTO_FORWARD_VOID(avutil, av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels))
BREVANTO_FORWARD(avutil, int, av_channel_layout_copy, (AVChannelLayout * target, const AVChannelLayout *source),
                 (target, source), AVERROR(ENOSYS))
BREVANTO_FORWARD_VOID(avutil, av_channel_layout_uninit, (AVChannelLayout * layout), (layout))

BREVANTO_FORWARD(avcodec, AVPacket *, av_packet_alloc, (void), (), nullptr)
BREVANTO_FORWARD_VOID(avcodec, av_packet_free, (AVPacket * *packet), (packet))
BREVANTO_FORWARD_VOID(avcodec, av_packet_unref, (AVPacket * packet), (packet))
BREVANTO_FORWARD(avcodec, const AVCodec *, avcodec_find_encoder_by_name, (const char *name), (name), nullptr)
BREVANTO_FORWARD(avcodec, AVCodecContext *, avcodec_alloc_context3, (const AVCodec *codec), (codec), nullptr)
BREVANTO_FORWARD_VOID(avcodec, avcodec_free_context, (AVCodecContext * *context), (context))
BREVANTO_FORWARD(avcodec, int, avcodec_open2, (AVCodecContext * context, const AVCodec *codec, AVDictionary **options),
                 (context, codec, options), AVERROR(ENOSYS))
BREVANTO_FORWARD(avcodec, int, avcodec_send_frame, (AVCodecContext * context, const AVFrame *frame), (context, frame),
                 AVERROR(ENOSYS))
BREVANTO_FORWARD(avcodec, int, avcodec_receive_packet, (AVCodecContext * context, AVPacket *packet), (context, packet),
                 AVERROR(ENOSYS))

BREVANTO_FORWARD(swresample, int, swr_alloc_set_opts2,
                 (SwrContext * *context, AVChannelLayout *outLayout, enum AVSampleFormat outFormat, int outRate,
                  AVChannelLayout *inLayout, enum AVSampleFormat inFormat, int inRate, int logOffset, void *logContext),
                 (context, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset, logContext),
                 AVERROR(ENOSYS))
BREVANTO_FORWARD(swresample, int, swr_set_matrix, (SwrContext * context, const double *matrix, int stride),
                 (context, matrix, stride), AVERROR(ENOSYS))
BREVANTO_FORWARD(swresample, int, swr_init, (SwrContext * context), (context), AVERROR(ENOSYS))
BREVANTO_FORWARD_VOID(swresample, swr_free, (SwrContext * *context), (context))
BREVANTO_FORWARD(swresample, int, swr_get_out_samples, (SwrContext * context, int inSamples), (context, inSamples),
                 AVERROR(ENOSYS))
BREVANTO_FORWARD(swresample, int, swr_convert,
                 (SwrContext * context, uint8_t **out, int outCount, const uint8_t **in, int inCount),
                 (context, out, outCount, in, inCount), AVERROR(ENOSYS))

} // extern "C"

#pragma GCC visibility pop
