// The repair of a chunk cut by a crash: whatever the bytes, the valid length is
// a prefix made of whole frames, and repairing that prefix keeps all of it.
#include <cstdlib>

#include "FuzzMain.h"
#include "uploads/Adts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureFuzzApplication();
    const QByteArray bytes = fuzzBytes(data, size);
    const qsizetype valid = Adts::validLength(bytes);
    if (valid < 0 || valid > bytes.size())
        std::abort();
    if (Adts::validLength(bytes.left(valid)) != valid)
        std::abort();
    return 0;
}
