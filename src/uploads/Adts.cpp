/*
 * Builds and checks AAC frame headers: frequencyIndex() gives the rate index that header() packs
 * beside the frame length, and validLength() reads such lengths back to step from frame to frame.
 */
#include "uploads/Adts.h"

namespace Adts {

int frequencyIndex(int sampleRate)
{
    static constexpr int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < int(std::size(rates)); ++i) {
        if (rates[i] == sampleRate)
            return i;
    }
    return -1;
}

std::array<uint8_t, headerSize> header(int frequencyIndex, int channels, int packetBytes)
{
    // The length includes the header and has 13 bits, split 2, 8 and 3 over bytes 3 to 5: a
    // 200-byte packet gives 207, stored as 0, 25 and 7.
    const int length = packetBytes + headerSize;
    return {
        0xFF,
        0xF1,                                                    // MPEG-4, layer 00, no CRC
        uint8_t(0x40 + (frequencyIndex << 2) + (channels >> 2)), // AAC LC
        uint8_t((channels << 6) + ((length >> 11) & 3)),
        uint8_t((length >> 3) & 0xFF),
        uint8_t(((length & 7) << 5) + 0x1F),
        0xFC,
    };
}

qsizetype validLength(QByteArrayView data)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    const qsizetype n = data.size();
    qsizetype position = 0;
    while (position + headerSize <= n) {
        const uint8_t *h = bytes + position;
        // The mask skips the MPEG version and CRC bits, so frames with either setting pass.
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
            break;
        const qsizetype length = (qsizetype(h[3] & 3) << 11) | (qsizetype(h[4]) << 3) | (h[5] >> 5);
        // A length of 0 would otherwise loop forever.
        if (length < headerSize || position + length > n)
            break;
        position += length;
    }
    return position;
}

}
