// A crash report file as the next start finds it (a crash may have cut it
// short, the disk may have mangled it): read into a report or removed.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "FuzzMain.h"
#include "platform/CrashHandler.h"
#include "platform/ReportScrubber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureFuzzApplication();
    static QTemporaryDir *folder = new QTemporaryDir;
    const QString path = folder->filePath(QStringLiteral("1700000000-1.crash"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(fuzzBytes(data, size));
    file.close();
    const QList<CrashHandler::Report> reports = CrashHandler::pending(folder->path());
    for (const CrashHandler::Report &report : reports) {
        if (report.signal <= 0)
            std::abort();
        (void)CrashHandler::signalName(report.signal);
        for (const QString &frame : report.frames)
            (void)ReportScrubber::text(frame);
    }
    QFile::remove(path);
    return 0;
}
