#pragma once

#include <QCoro/QCoroTask>
#include <array>
#include <chrono>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>

#include "recording/AudioBlock.h"
#include "recording/SerialQueue.h"

class ChunkWriter;
class SampleConverter;

// Joins the microphone and the call audio of a recording into one 48 kHz float
// stream. Each source arrives on its own capture thread in its own format; it
// is converted to 48 kHz mono, queued, and cut into 1024-frame blocks whenever
// every active source can fill one (a source that lags holds the output back
// by at most half a second). Blocks are summed (one channel) or laid side by
// side (two channels: microphone in 0, call audio in 1); a sum of both sources is
// soft-limited, a single source only clamped to full scale; the block is shown to
// onMix, and encoded by the take's ChunkWriter on the mixer's own write thread,
// which gets the blocks in batches of about 200 ms (and the rest of a take at its end).
//
// A take attached with its start time is mixed by time, not by arrival: a buffer
// that carries its capture time is placed at that point of the take, so a source
// that paused (a call app that has no playing stream yet, a microphone that came
// back) resumes in step with the other, its missing span silent. Wall time that
// no source delivers (the sound server restarting) is filled with silence by
// pump(), so the take's audio is as long as the take.
class AudioMixer
{
public:
    enum class Source { Microphone = 0, System = 1 };

    // Both run on the thread that caused the mix (usually a capture thread),
    // under the mixer's lock: keep them brief and never call back into the mixer.
    using LevelHandler = std::function<void(Source, float level)>;
    using MixHandler = std::function<void(const AudioBlockPtr &)>;

    // A source of a timed take keeps its latest holdFrames unmixed. Its capture clock
    // follows a step in its times (samples the server lost or handed over without a
    // hole) only once the reports have kept there: CaptureClock::jumpConfirmation
    // (300 ms) for a step of 10 ms or more, which with a report per 100 ms read is
    // confirmed 0.4-0.5 s after its first report; a smaller one of 5 ms or more (a
    // whole PipeWire cycle of 256 frames) as soon when most of its reports agree, else after as many reports in
    // a row as their scatter calls for, 20 (2 s) until a stream's scatter is known. Meanwhile its samples come at the old times. Held back, they are moved
    // to where the step began once it is confirmed; a step confirmed later moves only
    // what is still held. The hold goes out when the take ends, and the level is
    // measured before it; what onMix sees comes the hold later.
    static constexpr int holdFrames = 120000; // 2.5 s
    // Samples a lagging source may hold back (beyond its hold) before blocks go out without it.
    static constexpr int maxLag = 24000;
    // How far the output of a timed take may trail the wall clock (beyond what its
    // sources hold) before the missing span goes out as silence. Generous: a capture thread held up on a
    // busy machine delivers late, and what arrives after its span went out is lost.
    static constexpr int maxWallLag = 2 * 48000;
    // A timed source whose capture time strays further than jumpFrames from where
    // its samples land is moved to its time at once (gaps filled, overlaps cut):
    // the capture times hold still while nothing happens, so such a move is real.
    // One that strays less, on average over many buffers, by more than slewFrames
    // (clock drift) is resampled back by at most maxStretch of its length.
    static constexpr int jumpFrames = 480; // 10 ms
    // A placed source whose times step by more than this has lost (or been handed
    // over) samples: it is moved at once. The capture clock follows such steps from
    // 4 ms (a part of a PipeWire graph cycle), while the drift it follows moves its
    // times by less than a millisecond at a time.
    static constexpr int stepFrames = 96; // 2 ms
    static constexpr int slewFrames = 24; // 0.5 ms
    static constexpr double maxStretch = 0.002;
    // Buffers after a jump in which a source follows its time to within settledFrames.
    static constexpr int settlingBuffers = 25;
    static constexpr int settledFrames = 48; // 1 ms
    // The soft limiter of a mono sum is linear up to here and bends the rest smoothly below 1.
    static constexpr float limiterKnee = 0.7f;

    using Now = std::function<std::chrono::nanoseconds()>; // the steady clock's count
    // Samples per level report: a tenth of a second.
    static constexpr int levelInterval = 4800;

    AudioMixer(bool stereo, LevelHandler onLevel, MixHandler onMix = {});
    // Blocks already queued still reach their writer before the write thread ends.
    ~AudioMixer();

    AudioMixer(const AudioMixer &) = delete;
    AudioMixer &operator=(const AudioMixer &) = delete;

    bool isStereo() const { return m_stereo; }
    int channels() const { return m_stereo ? 2 : 1; }
    AudioFormat format() const { return AudioBlock::format(channels()); }

    // Attaches the writer of a new take, replacing any other without draining.
    // With a start time (steady clock, as AudioBufferView::captureTime) the take
    // is mixed by time; its end is then the moment it is detached.
    void setWriter(std::shared_ptr<ChunkWriter> writer, std::optional<std::chrono::nanoseconds> start = {});
    // The steady clock by default; tests drive their own.
    void setClock(Now now);
    // Lets a timed take's output catch up with the wall clock: what no source
    // delivered for longer than maxWallLag goes out as silence. Call it now and then.
    void pump();

    // Ends a timed take at `end` (steady clock) while the captures still run: what
    // they deliver up to that moment still goes into the take, anything later is
    // dropped. `covered` is called once (on the thread that delivered, outside the
    // lock) as soon as every source that is delivering has reached `end`; a source
    // that delivered nothing in the last idleSource is not waited for. Then stop the
    // captures and detach the writer: the take ends at `end`.
    void closeAt(std::chrono::nanoseconds end, std::function<void()> covered);
    static constexpr std::chrono::milliseconds idleSource{200};

    // Ends the take: every sample still queued is mixed and sent to the current
    // writer, the mixer lets go of it, and on the write thread, after every
    // block queued so far, the writer is finished; `finished` then gets its
    // result there (files finished in the take; 0 without a writer). Never
    // waits for the encoder.
    void detachWriter(std::function<void(int files)> finished = {});
    // detachWriter() for the main thread: resumes there once the writer has finished.
    QCoro::Task<int> finishWriter();

    void setActive(Source source, bool active);

    // A capture buffer in any format; dropped while no writer is attached or
    // the source is off, and when it cannot be converted.
    void append(const AudioBufferView &buffer, Source source);

    // Blocks until every block queued so far has been handed to its writer.
    // For tests and benchmarks; the app never waits on the encoder.
    void waitForWrites();

private:
    struct SourceState;

    bool convert(const AudioBufferView &buffer, SourceState &source);
    void meter(SourceState &state, Source source, const float *samples, qsizetype count);
    void place(SourceState &state, const AudioBufferView &buffer, qsizetype before);
    void drain(bool flush);
    bool covered() const;
    std::function<void()> takeCoveredHandler();
    void mix(int frames);
    void handOverWrites();
    qint64 wallFrames() const;

    const bool m_stereo;
    const LevelHandler m_onLevel;
    const MixHandler m_onMix;

    std::mutex m_lock; // guards everything below
    std::array<std::unique_ptr<SourceState>, 2> m_sources;
    std::shared_ptr<ChunkWriter> m_writer;
    Now m_now;
    std::optional<std::chrono::nanoseconds> m_start; // of a timed take
    qint64 m_mixed = 0;                              // frames of the take mixed so far
    std::optional<qint64> m_end;                     // frame at which a closing take ends
    std::function<void()> m_onCovered;               // until it is called
    std::vector<AudioBlockPtr> m_writeBatch;         // mixed for m_writer, not yet on the write thread

    SerialQueue m_writeQueue; // last: ends first, while the state above still stands
};
