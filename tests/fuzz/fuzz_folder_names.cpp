// Names found in a recording folder: a chunk name reads as one take and
// sequence number, and only its own spelling does.
#include <cstdlib>

#include "FuzzMain.h"
#include "uploads/ChunkFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureFuzzApplication();
    const QString name = QString::fromUtf8(fuzzBytes(data, size));
    if (const auto chunk = ChunkFile::parse(name, QStringLiteral("/f"))) {
        if (chunk->take < 0 || chunk->seq < 0 || ChunkFile::fileName(chunk->take, chunk->seq) != name)
            std::abort();
    }
    return 0;
}
