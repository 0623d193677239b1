#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class AudioBlock;

// AAC-LC encoding with FFmpeg's own encoder: raw 1024-frame packets of
// 48 kHz audio, 64 kb/s for one channel, 96 kb/s for two. Blocks of any length
// are gathered into whole encoder frames; only the last frame of a stream
// (after flush) may be shorter.
class AacEncoder
{
public:
    static constexpr int sampleRate = 48000;
    static constexpr int framesPerPacket = 1024;

    using PacketHandler = std::function<void(const uint8_t *data, int size)>;

    // Null when the encoder cannot be built.
    static std::unique_ptr<AacEncoder> create(int channels);
    ~AacEncoder();

    int channels() const;
    int bitRate() const;

    // Encodes the block's frames; every packet that becomes ready goes to
    // onPacket before the call returns. An encoder error loses what the block
    // would have given, and encoding goes on with the next block.
    void encode(const AudioBlock &block, const PacketHandler &onPacket);
    // Encodes what is still gathered and drains the encoder; the stream ends.
    void flush(const PacketHandler &onPacket);

private:
    struct State;
    explicit AacEncoder(std::unique_ptr<State> state);
    void sendFrame(bool last, const PacketHandler &onPacket);
    void receivePackets(const PacketHandler &onPacket);

    std::unique_ptr<State> d;
};
