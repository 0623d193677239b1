// The release feed as a server (or anyone between) may send it: every entry
// is taken or skipped with a reason, and a taken one is whole.
#include <QVersionNumber>
#include <cstdlib>

#include "FuzzMain.h"
#include "platform/ReleaseFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureFuzzApplication();
    const ReleaseFeed::ParseResult parsed = ReleaseFeed::parse(fuzzBytes(data, size));
    for (const Release &release : parsed.releases) {
        if (release.size <= 0 || release.sha256.size() != 32 || release.signature.size() != 64
            || !ReleaseFeed::isSafeAddress(release.url))
            std::abort();
        (void)release.signedMessage();
        (void)release.displayVersion();
        (void)ReleaseFeed::compare(release.version, release.build, QStringLiteral("1.0.0"), QStringLiteral("1"));
    }
    return 0;
}
