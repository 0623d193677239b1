#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>

// ADTS framing of the chunk files: a 7-byte header without CRC before every raw
// AAC-LC packet. The chunk writer writes these headers; the recording store uses
// validLength() to cut a file left behind by a crash back to whole frames.
namespace Adts {

inline constexpr int headerSize = 7;

// MPEG-4 sampling frequency index of a sample rate, or -1 for a rate ADTS cannot carry.
int frequencyIndex(int sampleRate);

// The header of one frame holding a packet of packetBytes bytes.
std::array<uint8_t, headerSize> header(int frequencyIndex, int channels, int packetBytes);

// Byte length of the longest prefix of data made of whole ADTS frames
// (0 when the first frame is not whole).
qsizetype validLength(QByteArrayView data);

}
