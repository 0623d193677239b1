#pragma once

#include <QCoro/QCoroTask>
#include <array>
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
// side (two channels: microphone in 0, call audio in 1), clamped, shown to
// onMix, and encoded by the take's ChunkWriter on the mixer's own write thread.
class AudioMixer
{
public:
    enum class Source { Microphone = 0, System = 1 };

    // Both run on the thread that caused the mix (usually a capture thread),
    // under the mixer's lock: keep them brief and never call back into the mixer.
    using LevelHandler = std::function<void(Source, float level)>;
    using MixHandler = std::function<void(const AudioBlockPtr &)>;

    // Samples a lagging source may hold back before blocks go out without it.
    static constexpr int maxLag = 24000;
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
    void setWriter(std::shared_ptr<ChunkWriter> writer);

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
    void drain(bool flush);
    void mix(int frames);

    const bool m_stereo;
    const LevelHandler m_onLevel;
    const MixHandler m_onMix;

    std::mutex m_lock; // guards everything below
    std::array<std::unique_ptr<SourceState>, 2> m_sources;
    std::shared_ptr<ChunkWriter> m_writer;

    SerialQueue m_writeQueue; // last: ends first, while the state above still stands
};
