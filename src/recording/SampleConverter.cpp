/*
 * Turns buffers of one input format into mono float through a resampler context that create()
 * builds and the object owns until it is destroyed. create() checks the format and finishes all
 * set-up before an object exists, so convert() needs no readiness check of its own. The context
 * carries samples over between calls, so a converter must see the buffers of a single stream, in
 * order.
 */
#include "recording/SampleConverter.h"

#include <QtGlobal>
#include <algorithm>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace {

AVSampleFormat sampleFormat(const AudioFormat &format)
{
    if (format.sampleType == AudioFormat::SampleType::Float32)
        return format.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    return format.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
}

}

std::unique_ptr<SampleConverter> SampleConverter::create(const AudioFormat &input, int outputRate)
{
    if (!input.isValid() || outputRate < AudioFormat::minSampleRate || outputRate > AudioFormat::maxSampleRate)
        return nullptr;
    av_log_set_level(AV_LOG_ERROR);

    AVChannelLayout inLayout{};
    av_channel_layout_default(&inLayout, input.channels);
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_MONO;
    SwrContext *context = nullptr;
    int status = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_FLT, outputRate, &inLayout,
                                     sampleFormat(input), input.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (status < 0 || !context)
        return nullptr;

    // The mean of all channels: a stereo call where both sides carry the same
    // voice keeps its level, and no layout needs a downmix rule of its own.
    double weights[AudioFormat::maxChannels];
    for (int c = 0; c < input.channels; ++c)
        weights[c] = 1.0 / input.channels;
    // The matrix has to be in place before swr_init(), which prepares the mixing from it. Stereo
    // input gives the single output row {0.5, 0.5}.
    if (swr_set_matrix(context, weights, input.channels) < 0 || swr_init(context) < 0) {
        swr_free(&context);
        return nullptr;
    }
    return std::unique_ptr<SampleConverter>(new SampleConverter(input, context));
}

SampleConverter::SampleConverter(const AudioFormat &input, SwrContext *context) : m_input(input), m_context(context) {}

SampleConverter::~SampleConverter()
{
    swr_free(&m_context);
}

bool SampleConverter::convert(const AudioBufferView &buffer, std::vector<float> &out)
{
    if (buffer.frames() <= 0)
        return true;
    if (buffer.frames() > std::numeric_limits<int>::max() / 2)
        return false;
    // An upper bound that also covers samples the resampler still holds from earlier calls, so the
    // room made below is enough for whatever comes out.
    const int capacity = swr_get_out_samples(m_context, int(buffer.frames()));
    if (capacity < 0)
        return false;
    const size_t start = out.size();
    out.resize(start + size_t(capacity));
    auto *target = reinterpret_cast<uint8_t *>(out.data() + start);
    const int produced =
        swr_convert(m_context, &target, capacity, const_cast<const uint8_t **>(buffer.planes()), int(buffer.frames()));
    // Cuts off the unused room. A failed conversion gives a negative count, taken as 0 here, so
    // out shrinks back to its old length.
    out.resize(start + size_t(std::max(produced, 0)));
    return produced >= 0;
}
