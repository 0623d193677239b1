/*
 * Runs an Xvfb server for the lifetime of one object and drives it through command-line tools. The
 * constructor waits for the display number and puts it in DISPLAY, which the tray host and later
 * xdotool and xprop runs inherit. The static helpers therefore need no object, but they do need
 * that step first. An empty display name marks a failed start.
 */
#include "support/XvfbDisplay.h"

#include <QDeadlineTimer>
#include <QThread>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Blocks for up to 10 seconds; a program that crashes gives exit code -1.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

} // namespace

XvfbDisplay::XvfbDisplay(Tray tray)
{
    // Xvfb picks a free display and writes its number to the descriptor we hand it.
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    m_xvfb = std::make_unique<QProcess>();
    const int writeEnd = fds[1];
    // Runs in the child between fork and exec, so descriptor 3, named by -displayfd, is the pipe's
    // write end there.
    m_xvfb->setChildProcessModifier([writeEnd] { ::dup2(writeEnd, 3); });
    m_xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_xvfb->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp")});
    ::close(writeEnd);
    // With the parent's write end closed, the read below meets end-of-file if Xvfb exits without
    // writing a number; until then it blocks.
    QByteArray number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.isEmpty())
        return;
    m_display = QLatin1Char(':') + QString::fromLatin1(number);
    // Must come before startTray, whose trayer and xdotool processes take their display from this
    // environment.
    qputenv("DISPLAY", m_display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    if (tray == Tray::Trayer)
        startTray();
}

XvfbDisplay::~XvfbDisplay()
{
    // The tray host is a client of the server, so it goes first.
    stopTray();
    if (m_xvfb) {
        m_xvfb->terminate();
        m_xvfb->waitForFinished(5000);
    }
}

bool XvfbDisplay::startTray()
{
    if (m_trayer)
        return true;
    m_trayer = std::make_unique<QProcess>();
    m_trayer->start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                     QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                     QStringLiteral("28"), QStringLiteral("--transparent"), QStringLiteral("false"),
                     QStringLiteral("--tint"), QStringLiteral("0x31363b"), QStringLiteral("--SetDockType"),
                     QStringLiteral("true")});
    // The host is there once it owns the system tray selection's window.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (!visibleWindows(QStringLiteral("^panel$")).isEmpty())
            return true;
        QThread::msleep(50);
    }
    return false;
}

void XvfbDisplay::stopTray()
{
    if (!m_trayer)
        return;
    m_trayer->terminate();
    m_trayer->waitForFinished(5000);
    m_trayer.reset();
}

QString XvfbDisplay::xdotool(const QStringList &arguments, int *exitCode)
{
    return run(QStringLiteral("xdotool"), arguments, exitCode);
}

QStringList XvfbDisplay::visibleWindows(const QString &namePattern)
{
    // No match gives an empty list, not one empty string; startTray keeps polling on that.
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), namePattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString XvfbDisplay::focusedWindow()
{
    // With -f xdotool reports the focused window itself instead of climbing to a parent that has
    // WM_CLASS.
    return xdotool({QStringLiteral("getwindowfocus"), QStringLiteral("-f")});
}

QString XvfbDisplay::property(const QString &windowId, const QString &name)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), windowId, name});
}
