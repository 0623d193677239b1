/*
 * Makes the given program the desktop's handler for the brevanto: scheme. install() builds the
 * entry through contents() and execLine(), writes it only when the file on disk differs, then asks
 * xdg-mime to make it the default. A path that cannot be quoted travels up as an empty string, and
 * install() then writes nothing.
 */
#include "platform/UrlHandlerEntry.h"
#include "platform/DesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/PlatformLog.h"

namespace UrlHandlerEntry {

QString execLine(const QString &program)
{
    // The quoted program, then the address the browser hands over.
    const std::optional<QString> quoted = DesktopEntry::quotedProgram(program);
    return quoted ? *quoted + QStringLiteral(" --callback %u") : QString();
}

QString contents(const QString &program)
{
    const QString exec = execLine(program);
    if (exec.isEmpty())
        return {};
    // arg() fills only %1; the %u that arrives with exec stays in the text for the desktop to
    // replace.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Brevanto\n"
                          "Comment=Finishes signing in to Brevanto in the browser\n"
                          "Exec=%1\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n"
                          "MimeType=x-scheme-handler/brevanto;\n")
        .arg(exec);
}

QString currentProgram()
{
    // In an AppImage the executable's own path lies in a temporary mount that is gone after exit,
    // so the entry must name the image file.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    if (!appImage.isEmpty())
        return appImage;
    return QCoreApplication::applicationFilePath();
}

bool install(const QString &program)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    const QString path = folder + QLatin1Char('/') + QLatin1String(fileName);
    const QByteArray text = contents(program).toUtf8();
    if (text.isEmpty()) {
        qCWarning(lcUrlHandler)
            << "the program's path holds a control character; no browser sign-in handler is written";
        return false;
    }

    QFile existing(path);
    // A file that is missing or cannot be read counts as changed and is written.
    const bool unchanged = existing.open(QIODevice::ReadOnly) && existing.readAll() == text;
    existing.close();
    if (!unchanged) {
        if (const int error = AtomicFile::replace(path, text, 0644)) {
            qCWarning(lcUrlHandler) << "cannot write the browser sign-in handler:" << std::strerror(error);
            return false;
        }
    }
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (!xdgMime.isEmpty()) {
        // This runs even when the file was unchanged, and its outcome does not affect the result.
        QProcess::startDetached(
            xdgMime, {QStringLiteral("default"), QLatin1String(fileName), QStringLiteral("x-scheme-handler/brevanto")});
    }
    return true;
}

}
