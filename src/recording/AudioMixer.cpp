#include "recording/AudioMixer.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>
#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "recording/AudioLevel.h"
#include "recording/ChunkWriter.h"
#include "recording/RecordingLog.h"
#include "recording/SampleConverter.h"

namespace {
// Two loud voices summed would clip; above the knee the level bends towards 1
// (tanh), so peaks round off instead of being cut flat. Below it nothing changes.
// Used on the sum of two sources only.
float softLimit(float v)
{
    constexpr float knee = AudioMixer::limiterKnee;
    constexpr float room = 1.0f - knee;
    const float a = std::fabs(v);
    if (a <= knee)
        return v;
    const float limited = knee + room * std::tanh((a - knee) / room);
    return v < 0 ? -limited : limited;
}
}

struct AudioMixer::SourceState
{
    bool active = false;
    bool placed = false; // a timed buffer has put the queue's end on the take's timeline
    double drift = 0;    // running average of where timed buffers land against their time, in frames
    int settling = 0;    // buffers left in which the source follows its time at once (after a jump)
    std::unique_ptr<SampleConverter> converter;
    AudioFormat refusedFormat; // the last format no converter could be made for, logged once
    // Converted samples waiting to be mixed: samples[head...] are pending.
    std::vector<float> samples;
    size_t head = 0;
    double levelSum = 0;
    qsizetype levelCount = 0;

    qsizetype pending() const { return qsizetype(samples.size() - head); }
    const float *front() const { return samples.data() + head; }
    void consume(qsizetype n)
    {
        head += size_t(n);
        // Move what is left to the front now and then, never per block.
        if (head == samples.size()) {
            samples.clear();
            head = 0;
        } else if (head >= size_t(maxLag)) {
            samples.erase(samples.begin(), samples.begin() + qsizetype(head));
            head = 0;
        }
    }
    void clear()
    {
        samples.clear();
        head = 0;
        placed = false;
        drift = 0;
        settling = 0;
    }
};

AudioMixer::AudioMixer(bool stereo, LevelHandler onLevel, MixHandler onMix)
    : m_stereo(stereo)
    , m_onLevel(std::move(onLevel))
    , m_onMix(std::move(onMix))
    , m_now([] { return std::chrono::steady_clock::now().time_since_epoch(); })
    , m_writeQueue("brevanto-write")
{
    for (auto &source : m_sources) {
        source = std::make_unique<SourceState>();
        source->samples.reserve(2 * maxLag);
    }
}

AudioMixer::~AudioMixer()
{
    std::lock_guard lock(m_lock);
    handOverWrites();
}

void AudioMixer::setWriter(std::shared_ptr<ChunkWriter> writer, std::optional<std::chrono::nanoseconds> start)
{
    std::lock_guard lock(m_lock);
    handOverWrites(); // what was mixed for the writer replaced still goes to it
    m_writer = std::move(writer);
    m_start = start;
    m_mixed = 0;
    for (auto &source : m_sources)
        source->clear();
}

void AudioMixer::setClock(Now now)
{
    std::lock_guard lock(m_lock);
    m_now = std::move(now);
}

void AudioMixer::pump()
{
    std::lock_guard lock(m_lock);
    if (m_writer)
        drain(false);
}

qint64 AudioMixer::wallFrames() const
{
    if (!m_start)
        return -1;
    return (m_now() - *m_start).count() * AudioBlock::sampleRate / 1000000000;
}

void AudioMixer::detachWriter(std::function<void(int)> finished)
{
    std::shared_ptr<ChunkWriter> writer;
    {
        std::lock_guard lock(m_lock);
        drain(true);
        handOverWrites();
        writer = std::move(m_writer);
        m_writer.reset();
        m_start.reset();
        for (auto &source : m_sources)
            source->clear();
    }
    // Queued behind every block of the take, so finish() sees all its audio.
    m_writeQueue.async([writer = std::move(writer), finished = std::move(finished)] {
        const int files = writer ? writer->finish() : 0;
        if (finished)
            finished(files);
    });
}

QCoro::Task<int> AudioMixer::finishWriter()
{
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> future = promise->future();
    promise->start();
    detachWriter([promise](int files) {
        promise->addResult(files);
        promise->finish();
    });
    co_return co_await future;
}

void AudioMixer::waitForWrites()
{
    {
        std::lock_guard lock(m_lock);
        handOverWrites();
    }
    m_writeQueue.waitForIdle();
}

void AudioMixer::setActive(Source source, bool active)
{
    std::lock_guard lock(m_lock);
    SourceState &state = *m_sources[int(source)];
    state.active = active;
    if (!active) {
        state.clear();
        state.converter.reset();
    }
    // The remaining sources may be ready now.
    drain(false);
}

void AudioMixer::append(const AudioBufferView &buffer, Source source)
{
    std::lock_guard lock(m_lock);
    SourceState &state = *m_sources[int(source)];
    if (!m_writer || !state.active)
        return;
    const size_t before = state.samples.size();
    if (!convert(buffer, state))
        return;
    meter(state, source, state.samples.data() + before, qsizetype(state.samples.size() - before));
    place(state, buffer, qsizetype(before));
    drain(false);
}

// The queue's pending samples start at the take's frame m_mixed; the new ones
// (from `before` on) belong at the buffer's capture time. The server's timing
// wobbles by up to a fragment from buffer to buffer, so small differences are
// averaged and corrected only when the average strays; a jump (a source that
// paused, a capture that restarted) is followed at once.
void AudioMixer::place(SourceState &state, const AudioBufferView &buffer, qsizetype before)
{
    if (!m_start || buffer.captureTime().count() <= 0)
        return;
    const qint64 wall = wallFrames();
    qint64 at = (buffer.captureTime() - *m_start).count() * AudioBlock::sampleRate / 1000000000;
    at = std::min(at, wall); // a time from the future is not believed
    const qint64 end = m_mixed + (before - qsizetype(state.head));
    qint64 off = at - end;
    if (state.placed && std::abs(off) <= jumpFrames) {
        if (state.settling > 0) {
            // A stream that has just started may be timed by a guess until the
            // server's first report arrives: it moves to its time as soon as that differs.
            --state.settling;
            if (std::abs(off) <= settledFrames)
                return;
        } else {
            // Then the wobble is smoothed over many buffers, and what remains (two
            // clocks that drift apart) is taken up a sample at a time: the buffer is
            // stretched or squeezed by one sample, a pitch change of a fraction of a
            // percent that nobody hears, where moving it would splice the sound.
            state.drift += (double(off) - state.drift) / 16.0;
            if (std::abs(state.drift) <= slewFrames)
                return;
            const int step = state.drift > 0 ? 1 : -1;
            stretch(state.samples, before, step);
            state.drift -= step;
            return;
        }
    } else if (state.placed) {
        qCDebug(lcRecorder) << (&state == m_sources[0].get() ? "microphone" : "call audio")
                          << (off > 0 ? "gap" : "overlap") << "of" << std::abs(off) * 1000 / AudioBlock::sampleRate << "ms";
    }
    if (!state.placed || std::abs(off) > jumpFrames)
        state.settling = settlingBuffers;
    state.placed = true;
    state.drift = 0;
    if (off > 0) {
        // A gap in the source: silence for exactly its span.
        state.samples.insert(state.samples.begin() + before, size_t(off), 0.0f);
    } else if (off < 0) {
        // Audio for time already queued or mixed: the part before `end` is cut, so
        // nothing after it moves.
        const qsizetype cut = std::min<qsizetype>(-off, qsizetype(state.samples.size()) - before);
        state.samples.erase(state.samples.begin() + before, state.samples.begin() + before + cut);
    }
}

// Resamples samples[from...] (linearly) to one sample more or one fewer.
void AudioMixer::stretch(std::vector<float> &samples, qsizetype from, int step)
{
    const qsizetype n = qsizetype(samples.size()) - from;
    if (n < 2 || (step < 0 && n < 3))
        return;
    const qsizetype m = n + step;
    std::vector<float> &out = m_stretchScratch;
    out.resize(size_t(m));
    const float *in = samples.data() + from;
    const double ratio = double(n - 1) / double(m - 1);
    for (qsizetype j = 0; j < m; ++j) {
        const double x = double(j) * ratio;
        const qsizetype i = std::min<qsizetype>(qsizetype(x), n - 2);
        const float f = float(x - double(i));
        out[size_t(j)] = in[i] + (in[i + 1] - in[i]) * f;
    }
    samples.resize(size_t(from));
    samples.insert(samples.end(), out.begin(), out.end());
}

bool AudioMixer::convert(const AudioBufferView &buffer, SourceState &state)
{
    const AudioFormat &format = buffer.format();
    if (buffer.isEmpty())
        return false;
    // The mixer's own format needs no converter.
    if (format.sampleRate == AudioBlock::sampleRate && format.channels == 1
        && format.sampleType == AudioFormat::SampleType::Float32) {
        state.converter.reset();
        const float *samples = buffer.floatPlane(0);
        state.samples.insert(state.samples.end(), samples, samples + buffer.frames());
        return true;
    }
    // A new format (first buffer, or the device changed) gets a new converter;
    // whatever the old one still held is dropped with it. When it cannot be
    // made, the buffer is dropped and the next one tries again.
    if (!state.converter || !(state.converter->input() == format)) {
        state.converter = SampleConverter::create(format);
        if (!state.converter) {
            if (!(state.refusedFormat == format)) {
                state.refusedFormat = format;
                qCWarning(lcRecorder) << "cannot convert capture audio of" << format.sampleRate << "Hz,"
                                    << format.channels << "channels; its buffers are dropped";
            }
            return false;
        }
    }
    return state.converter->convert(buffer, state.samples);
}

void AudioMixer::meter(SourceState &state, Source source, const float *samples, qsizetype count)
{
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    state.levelSum += sum;
    state.levelCount += count;
    if (state.levelCount >= levelInterval) {
        const double rms = std::sqrt(state.levelSum / double(state.levelCount));
        state.levelSum = 0;
        state.levelCount = 0;
        if (m_onLevel)
            m_onLevel(source, levelFromRms(rms));
    }
}

void AudioMixer::drain(bool flush)
{
    // The wall clock is read once: re-read on every pass, it moves on while a loaded
    // machine mixes, and a final drain would chase it, stalling its caller and adding
    // silence the take never had.
    const qint64 wall = m_start ? wallFrames() : 0;
    for (;;) {
        bool anyActive = false;
        bool allActiveReady = true;
        bool anyOverLag = false;
        qsizetype longest = 0;
        for (const auto &source : m_sources) {
            const qsizetype n = source->pending();
            longest = std::max(longest, n);
            anyOverLag = anyOverLag || n >= maxLag;
            if (source->active) {
                anyActive = true;
                allActiveReady = allActiveReady && n >= AudioBlock::maxFrames;
            }
        }
        const qint64 behind = m_start ? wall - m_mixed : 0;
        if (anyOverLag || (anyActive && allActiveReady) || behind >= maxWallLag + AudioBlock::maxFrames) {
            mix(AudioBlock::maxFrames);
        } else if (flush && longest > 0 && (!m_start || behind > 0)) {
            // A timed take ends at its end: nothing is mixed past it.
            const qint64 frames = std::min<qint64>(longest, AudioBlock::maxFrames);
            mix(int(m_start ? std::min(frames, behind) : frames));
        } else if (flush && behind > 0) {
            // A timed take ends now: what nobody delivered up to here is silence.
            mix(int(std::min<qint64>(behind, AudioBlock::maxFrames)));
        } else {
            return;
        }
    }
}

void AudioMixer::mix(int frames)
{
    auto block = std::make_shared<AudioBlock>(channels(), frames);
    int summed = 0; // sources that put samples into this block
    for (int s = 0; s < int(m_sources.size()); ++s) {
        SourceState &source = *m_sources[s];
        const qsizetype k = std::min<qsizetype>(frames, source.pending());
        float *target = block->channel(m_stereo ? s : 0);
        const float *samples = source.front();
        for (qsizetype i = 0; i < k; ++i)
            target[i] += samples[i];
        summed += k > 0;
        source.consume(k);
    }
    m_mixed += frames;
    // Only a sum of two sources can exceed what either holds: it is limited softly.
    // A channel of one source keeps its samples as captured, clamped to full scale.
    const bool limit = !m_stereo && summed > 1;
    for (int c = 0; c < block->channels(); ++c) {
        float *samples = block->channel(c);
        for (int i = 0; i < frames; ++i) {
            // A NaN from a broken capture would spoil the encoder's stream; it becomes silence.
            const float v = samples[i];
            samples[i] = v != v ? 0.0f : limit ? softLimit(v) : std::clamp(v, -1.0f, 1.0f);
        }
    }
    AudioBlockPtr shared = std::move(block);
    if (m_onMix)
        m_onMix(shared);
    if (m_writer) {
        m_writeBatch.push_back(std::move(shared));
        if (int(m_writeBatch.size()) >= AudioBlock::blocksPerHandOver)
            handOverWrites();
    }
}

// The write thread wakes once per batch, not per block; the order of the blocks
// and where the writer cuts its files do not change.
void AudioMixer::handOverWrites()
{
    if (m_writeBatch.empty() || !m_writer)
        return;
    m_writeQueue.async([writer = m_writer, batch = std::move(m_writeBatch)] {
        for (const AudioBlockPtr &block : batch)
            writer->append(*block);
    });
    m_writeBatch.clear();
    m_writeBatch.reserve(AudioBlock::blocksPerHandOver);
}
