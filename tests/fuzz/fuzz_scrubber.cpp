// The scrubber sees every text a report carries, some of it from the service
// or the network: it must end quickly on any of them (no runaway pattern).
#include "FuzzMain.h"
#include "platform/ReportScrubber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureFuzzApplication();
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    (void)ReportScrubber::text(text);
    (void)ReportScrubber::address(text);
    (void)ReportScrubber::value(QVariantMap{{QStringLiteral("k"), QVariantList{text, QStringList{text}}}});
    return 0;
}
