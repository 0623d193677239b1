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
#include "recording/Stretch.h"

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
    std::chrono::nanoseconds lastAppendAt{0}; // steady clock, of the last buffer taken
    bool placed = false;                      // a timed buffer has put the queue's end on the take's timeline
    double drift = 0;       // running average of where timed buffers land against their time, in frames
    bool slewing = false;   // a drift is being taken up, until it is all but gone
    qint64 resumeShift = 0; // added to the times of a source that resumed with stale ones
    qint64 nextRaw = 0;     // the time its next buffer has when its times run on
    Stretch stretch;        // runs on across the source's buffers while nothing moves them
    int settling = 0;       // buffers left in which the source follows its time at once (after a jump)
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
        slewing = false;
        resumeShift = 0;
        settling = 0;
        stretch.reset();
    }
};

AudioMixer::AudioMixer(bool stereo, LevelHandler onLevel, MixHandler onMix)
    : m_stereo(stereo), m_onLevel(std::move(onLevel)), m_onMix(std::move(onMix)),
      m_now([] { return std::chrono::steady_clock::now().time_since_epoch(); }), m_writeQueue("brevanto-write")
{
    for (auto &source : m_sources) {
        source = std::make_unique<SourceState>();
        source->samples.reserve(2 * maxLag + holdFrames);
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
    m_end.reset();
    m_onCovered = {};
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
    const qint64 wall = (m_now() - *m_start).count() * AudioBlock::sampleRate / 1000000000;
    return m_end ? std::min(wall, *m_end) : wall;
}

void AudioMixer::closeAt(std::chrono::nanoseconds end, std::function<void()> covered)
{
    std::function<void()> call;
    {
        std::lock_guard lock(m_lock);
        if (!m_writer || !m_start) {
            call = std::move(covered);
        } else {
            m_end = std::max<qint64>(m_mixed, (end - *m_start).count() * AudioBlock::sampleRate / 1000000000);
            // What is queued past the end already goes.
            for (auto &source : m_sources) {
                const qint64 over = m_mixed + source->pending() - *m_end;
                if (over > 0)
                    source->samples.resize(source->samples.size() - size_t(over));
            }
            m_onCovered = std::move(covered);
            call = takeCoveredHandler();
        }
    }
    if (call)
        call();
}

bool AudioMixer::covered() const
{
    const auto idleSince = m_now() - idleSource;
    for (const auto &source : m_sources) {
        if (source->active && source->placed && source->lastAppendAt >= idleSince
            && m_mixed + source->pending() < *m_end)
            return false;
    }
    return true;
}

// The covered handler, taken out when the closing take is covered (to be called
// outside the lock), else nothing.
std::function<void()> AudioMixer::takeCoveredHandler()
{
    if (!m_end || !m_onCovered || !covered())
        return {};
    return std::exchange(m_onCovered, {});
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
        m_end.reset();
        m_onCovered = {};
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
        // What a timed take's source delivered before it went (its hold) still goes
        // out, at its place, with the other source's next blocks.
        std::vector<float> delivered;
        size_t head = 0;
        if (m_writer && m_start) {
            delivered.swap(state.samples);
            head = state.head;
        }
        state.clear();
        state.samples.swap(delivered);
        state.head = head;
        state.converter.reset();
    }
    // The remaining sources may be ready now.
    drain(false);
}

void AudioMixer::append(const AudioBufferView &buffer, Source source)
{
    std::function<void()> covered;
    {
        std::lock_guard lock(m_lock);
        SourceState &state = *m_sources[int(source)];
        if (!m_writer || !state.active)
            return;
        if (buffer.isEmpty()) {
            // No samples, only a step its capture's times took: what is held moves
            // with it. Not once a closing take has cut what lay past its end: the
            // queue's end is no longer where the capture's count stands.
            if (state.placed && !m_end && buffer.stepStart().count() > 0) {
                place(state, buffer, qsizetype(state.samples.size()));
                drain(false);
            }
            return;
        }
        const size_t before = state.samples.size();
        if (!convert(buffer, state))
            return;
        meter(state, source, state.samples.data() + before, qsizetype(state.samples.size() - before));
        place(state, buffer, qsizetype(before));
        state.lastAppendAt = m_now();
        if (m_end) {
            // A closing take: what lies past its end is not part of it.
            const qint64 over = m_mixed + state.pending() - *m_end;
            if (over > 0)
                state.samples.resize(state.samples.size()
                                     - size_t(std::min<qint64>(over, state.samples.size() - before)));
            covered = takeCoveredHandler();
        }
        drain(false);
    }
    if (covered)
        covered();
}

// The queue's pending samples start at the take's frame m_mixed; the new ones
// (from `before` on) belong at the buffer's capture time. The capture times are
// counted from each stream's origin, so they hold still while the stream's clock
// is the system's: nothing moves then. A jump (a source that paused, a capture that
// restarted, samples the server lost) is followed at once; a slow drift between
// two clocks is taken up by resampling the source by at most maxStretch.
void AudioMixer::place(SourceState &state, const AudioBufferView &buffer, qsizetype before)
{
    if (!m_start || buffer.captureTime().count() <= 0)
        return;
    const qint64 wall = wallFrames();
    qint64 at = (buffer.captureTime() - *m_start).count() * AudioBlock::sampleRate / 1000000000;
    const qint64 end = m_mixed + (before - qsizetype(state.head));
    const qint64 raw = at;
    if (state.resumeShift != 0) {
        // Until its capture times move (its clock has caught up with the silence).
        if (std::abs(raw - state.nextRaw) > jumpFrames || std::abs(raw - end) <= jumpFrames)
            state.resumeShift = 0;
        else
            at += state.resumeShift;
    }
    state.nextRaw = raw + (qsizetype(state.samples.size()) - before);
    if (at > wall) {
        // A time from the future is not believed: a new source starts now, one
        // already placed runs on as it is until its capture times come right.
        if (state.placed) {
            state.stretch.apply(state.samples, before, 1.0);
            return;
        }
        at = wall;
    }
    if (state.placed && at < end - jumpFrames && m_now() - state.lastAppendAt >= idleSource) {
        // A source that delivered nothing for a while (a corked stream) and now
        // comes with times from before its silence: its count did not run while time
        // passed, so its samples are taken as just captured until its times move.
        const qint64 now = std::max(end, wall - (qsizetype(state.samples.size()) - before));
        state.resumeShift = now - at;
        at = now;
        state.settling = settlingBuffers;
    }
    const qint64 off = at - end;
    // A step its capture's clock tells (a settling stream's times may move by less
    // than stepFrames) moves what is held, whatever its size.
    const bool stepped = buffer.stepStart().count() > 0 && buffer.stepStart() <= buffer.captureTime();
    if (state.placed && std::abs(off) <= stepFrames && !(stepped && std::abs(off) > settledFrames)) {
        if (state.settling > 0) {
            // A stream that has just started may be timed by a guess until the
            // server's first report arrives: it moves to its time as soon as that differs.
            --state.settling;
            if (std::abs(off) <= settledFrames) {
                state.stretch.apply(state.samples, before, 1.0);
                return;
            }
        } else {
            // The remaining wobble (a rounded sample) is averaged out; what stays
            // (two clocks that drift apart) is taken up by a stretch of a fraction of
            // a sample per buffer, a pitch change nobody hears, where moving the
            // samples would splice the sound.
            state.drift += (double(off) - state.drift) / 16.0;
            if (!state.slewing && std::abs(state.drift) <= slewFrames) {
                state.stretch.apply(state.samples, before, 1.0);
                return;
            }
            const double n = double(state.samples.size()) - double(before);
            const double extra = std::clamp(state.drift / 32.0, -maxStretch * n, maxStretch * n);
            state.slewing = std::abs(state.drift) > 2.0;
            state.stretch.apply(state.samples, before, n / (n + extra));
            state.drift -= extra;
            return;
        }
    } else if (state.placed) {
        qCDebug(lcRecorder) << (&state == m_sources[0].get() ? "microphone" : "call audio")
                            << (off > 0 ? "gap" : "overlap") << "of" << std::abs(off) * 1000 / AudioBlock::sampleRate
                            << "ms";
    }
    if (!state.placed)
        qCDebug(lcRecorder) << (&state == m_sources[0].get() ? "microphone" : "call audio") << "begins"
                            << double(at) * 1000 / AudioBlock::sampleRate << "ms into the take";
    if (!state.placed || std::abs(off) > jumpFrames)
        state.settling = settlingBuffers;
    state.placed = true;
    state.drift = 0;
    state.slewing = false;
    state.stretch.reset();
    // Where the change lies: before this buffer, or, when the capture's times stepped,
    // where the step began. The samples from there on came at the old times; those
    // still held move with the buffer (whatever was mixed already stays).
    qsizetype from = before;
    if (stepped) {
        const qint64 span =
            std::llround(double((buffer.captureTime() - buffer.stepStart()).count()) * AudioBlock::sampleRate / 1e9);
        from = qsizetype(std::max<qint64>(qint64(state.head), qint64(before) - span));
        if (qint64(before) - span < qint64(state.head))
            qCDebug(lcRecorder) << "of the" << span * 1000 / AudioBlock::sampleRate << "ms since a step only"
                                << (before - from) * 1000 / AudioBlock::sampleRate << "ms were still held";
    }
    if (off > 0) {
        // A gap in the source: silence for exactly its span.
        state.samples.insert(state.samples.begin() + from, size_t(off), 0.0f);
    } else if (off < 0) {
        // Audio for time already queued or mixed: the part before `end` is cut, so
        // nothing after it moves. Where times stepped earlier right after a silence
        // the mixer filled in (the gap before a stream's first samples, placed by a
        // first report that ran late), that silence goes instead and no sound is lost.
        const qsizetype cut = std::min<qsizetype>(-off, qsizetype(state.samples.size()) - from);
        qsizetype at = from;
        if (stepped && from - cut >= qsizetype(state.head)
            && std::all_of(state.samples.begin() + (from - cut), state.samples.begin() + from,
                           [](float v) { return v == 0.0f; }))
            at = from - cut;
        state.samples.erase(state.samples.begin() + at, state.samples.begin() + at + cut);
    }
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
        qsizetype heldBack = 0; // the most any source holds
        for (const auto &source : m_sources) {
            const qsizetype n = source->pending();
            const qsizetype held = m_start && source->placed ? holdFrames : 0;
            heldBack = std::max(heldBack, std::min(n, held));
            longest = std::max(longest, n);
            anyOverLag = anyOverLag || n - held >= maxLag;
            if (source->active) {
                anyActive = true;
                allActiveReady = allActiveReady && n - held >= AudioBlock::maxFrames;
            }
        }
        const qint64 behind = m_start ? wall - m_mixed : 0;
        // What is held is not late: the wall clock's lag counts from behind it.
        if (anyOverLag || (anyActive && allActiveReady) || behind - heldBack >= maxWallLag + AudioBlock::maxFrames) {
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
