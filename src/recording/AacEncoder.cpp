/*
 * Collects float samples in one reusable frame and passes it to FFmpeg's AAC encoder each time it
 * holds 1024 samples per channel. encode() fills the frame, sendFrame() stamps and submits it, and
 * receivePackets() hands on whatever the encoder has ready. flush() sends the partial frame and
 * drains the encoder, after which further calls do nothing.
 */
#include "recording/AacEncoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "recording/AudioBlock.h"

struct AacEncoder::State
{
    AVCodecContext *context = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    int gathered = 0; // frames waiting in `frame`
    int64_t pts = 0;
    bool flushed = false;

    ~State()
    {
        // These functions accept null pointers, so a State that create() abandons half built is
        // released correctly too.
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

std::unique_ptr<AacEncoder> AacEncoder::create(int channels)
{
    // The encoder's closing statistics and notices are not ours to print.
    av_log_set_level(AV_LOG_ERROR);

    // Any count other than 2 becomes mono, so a request for 6 channels gives 1.
    channels = channels == 2 ? 2 : 1;
    const AVCodec *codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        return nullptr;
    auto state = std::make_unique<State>();
    state->context = avcodec_alloc_context3(codec);
    state->frame = av_frame_alloc();
    state->packet = av_packet_alloc();
    if (!state->context || !state->frame || !state->packet)
        return nullptr;

    AVCodecContext *c = state->context;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sampleRate;
    av_channel_layout_default(&c->ch_layout, channels);
    c->bit_rate = channels == 2 ? 96000 : 64000;
    c->profile = FF_PROFILE_AAC_LOW;
    c->time_base = AVRational{1, sampleRate};
    // The gathering code relies on frames of exactly this size, so an encoder that wants another
    // is refused.
    if (avcodec_open2(c, codec, nullptr) < 0 || c->frame_size != framesPerPacket)
        return nullptr;

    AVFrame *f = state->frame;
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = sampleRate;
    f->nb_samples = framesPerPacket;
    // The buffer is sized from the format, layout and sample count, so these must be set first.
    if (av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0)
        return nullptr;
    return std::unique_ptr<AacEncoder>(new AacEncoder(std::move(state)));
}

AacEncoder::AacEncoder(std::unique_ptr<State> state) : d(std::move(state)) {}

AacEncoder::~AacEncoder() = default;

int AacEncoder::channels() const
{
    return d->context->ch_layout.nb_channels;
}

int AacEncoder::bitRate() const
{
    return int(d->context->bit_rate);
}

void AacEncoder::encode(const AudioBlock &block, const PacketHandler &onPacket)
{
    if (d->flushed)
        return;
    const int channels = this->channels();
    int offset = 0;
    while (offset < block.frames()) {
        // The encoder may still hold a reference to the samples sent last; this gives the frame
        // its own buffer before new ones overwrite them. A partly filled frame has not been sent,
        // so it needs no check.
        if (d->gathered == 0 && av_frame_make_writable(d->frame) < 0)
            return;
        // With 1000 frames gathered, a block of 480 first gives 24 to complete the packet, then
        // 456 to start the next.
        const int n = std::min(block.frames() - offset, framesPerPacket - d->gathered);
        for (int c = 0; c < channels; ++c) {
            // A mono block feeding a two-channel encoder fills both channels alike.
            const float *source = block.channel(std::min(c, block.channels() - 1)) + offset;
            auto *target = reinterpret_cast<float *>(d->frame->data[c]) + d->gathered;
            std::memcpy(target, source, sizeof(float) * n);
        }
        d->gathered += n;
        offset += n;
        if (d->gathered == framesPerPacket)
            sendFrame(false, onPacket);
    }
}

void AacEncoder::flush(const PacketHandler &onPacket)
{
    if (d->flushed)
        return;
    if (d->gathered > 0)
        sendFrame(true, onPacket);
    d->flushed = true;
    // A null frame tells the encoder that the stream has ended, so it releases the packets it was
    // holding back.
    if (avcodec_send_frame(d->context, nullptr) >= 0)
        receivePackets(onPacket);
}

void AacEncoder::sendFrame(bool last, const PacketHandler &onPacket)
{
    AVFrame *f = d->frame;
    f->nb_samples = last ? d->gathered : framesPerPacket;
    f->pts = d->pts;
    // Advances even if the send fails, so later frames keep their place in time.
    d->pts += f->nb_samples;
    d->gathered = 0;
    const int status = avcodec_send_frame(d->context, f);
    f->nb_samples = framesPerPacket;
    if (status >= 0)
        receivePackets(onPacket);
}

void AacEncoder::receivePackets(const PacketHandler &onPacket)
{
    // One frame may yield no packet yet; the loop ends when the encoder wants more input, is
    // drained or fails.
    while (avcodec_receive_packet(d->context, d->packet) >= 0) {
        // The data is only valid during the handler call, as the packet is released right after
        // it.
        onPacket(d->packet->data, d->packet->size);
        av_packet_unref(d->packet);
    }
}
