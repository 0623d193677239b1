#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "recording/AudioBlock.h"

class AacEncoder;

// Turns the mixed stream of one take into numbered AAC-LC files of about ten
// seconds in the recording's folder: "take-T-S.aac", nothing but ADTS frames.
// A file is written under its name plus ".part", flushed to disk, closed and
// only then renamed, so a final name always means a whole file; whatever a
// failure or a crash leaves in a ".part" file is for the recording store's
// repair. A writer lives for one take.
class ChunkWriter
{
public:
    struct Chunk
    {
        int take = 0;
        int seq = 0;
        int64_t frames = 0; // 1024 per packet in the file
        double sampleRate = 0;
    };

    struct Callbacks
    {
        // Once per finished file, on the thread whose call closed it, while the
        // writer's lock is held: hop elsewhere, never call back into the writer.
        std::function<void(const Chunk &)> onChunk;
        // Once, at the first failure, with its errno (ENOSPC, EROFS, ...); same
        // thread rules as onChunk.
        std::function<void(int error)> onFailure;
        // The level of every appended block, on the appending thread.
        std::function<void(float)> onLevel;
    };

    static constexpr double sampleRate = 48000;
    static constexpr int64_t framesPerChunk = 480000; // ten seconds

    // channels: the mixer's channel count (2 gives a two-channel file, anything
    // else one channel). Null when the encoder cannot be built, which the
    // recorder reports as RecorderError::encoderUnavailable.
    static std::shared_ptr<ChunkWriter> create(int take, int channels, const QString &directory, Callbacks callbacks);
    ~ChunkWriter();

    ChunkWriter(const ChunkWriter &) = delete;
    ChunkWriter &operator=(const ChunkWriter &) = delete;

    int take() const { return m_take; }
    int channels() const { return m_channels; }

    // Encodes one mixed block; runs on the mixer's write thread. Ignored once
    // the writer has finished or failed.
    void append(const AudioBlock &block);

    // Drains the encoder and closes the last, usually shorter, file. Returns the
    // number of files finished in this take (the next sequence number); a
    // second call writes nothing and returns the same. Blocks on the encoder
    // and the disk: the app calls it on the write thread (AudioMixer::finishWriter).
    int finish();

private:
    ChunkWriter(int take, std::unique_ptr<AacEncoder> encoder, const QString &directory, Callbacks callbacks);

    void writePacket(const uint8_t *data, int size);
    void openChunk();
    void closeChunk();
    void fail(const char *operation, int error);
    QString chunkPath(bool part) const;

    const int m_take;
    const int m_channels;
    const int m_frequencyIndex;
    const QString m_directory;
    const Callbacks m_callbacks;

    std::mutex m_lock; // guards everything below and the encoder
    std::unique_ptr<AacEncoder> m_encoder;
    int m_seq = 0;
    int m_fd = -1;
    int64_t m_framesInChunk = 0;
    bool m_finished = false;
    bool m_failed = false;
    std::vector<uint8_t> m_frame; // one ADTS frame being assembled
};
