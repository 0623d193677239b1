#include "support/TestDisplay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DisplaySession.h"

namespace {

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

TestDisplay::Server TestDisplay::requested()
{
    return qEnvironmentVariable("BREVANTO_DISPLAY_SERVER") == QLatin1String("wayland") ? Server::Wayland : Server::X11;
}

TestDisplay::TestDisplay(Tray tray) : m_server(requested())
{
    if (!(m_server == Server::Wayland ? startWeston() : startXvfb()))
        return;
    if (tray == Tray::Trayer)
        startTray();
}

bool TestDisplay::startXvfb()
{
    m_display = launchXvfb(m_process);
    if (m_display.isEmpty())
        return false;
    inputDisplay() = m_display;
    qputenv("DISPLAY", m_display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    return true;
}

QString TestDisplay::launchXvfb(std::unique_ptr<QProcess> &process)
{
    // Xvfb picks a free display and writes its number to the descriptor we hand it.
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    process = std::make_unique<QProcess>();
    const int writeEnd = fds[1];
    process->setChildProcessModifier([writeEnd] { ::dup2(writeEnd, 3); });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ::close(writeEnd);
    QByteArray number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.isEmpty())
        return {};
    return QLatin1Char(':') + QString::fromLatin1(number);
}

bool TestDisplay::startWeston()
{
    // Xwayland's sockets live there; a machine without an X server may lack it.
    ::mkdir("/tmp/.X11-unix", 01777);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        m_runtimeDir =
            QDir::tempPath() + QStringLiteral("/brevanto-wayland-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(m_runtimeDir);
        QFile::setPermissions(m_runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", m_runtimeDir.toLocal8Bit());
    }
    const QString socket = QStringLiteral("brevanto-test-%1").arg(::getpid());
    // Weston's headless back end has no seat, and Xwayland 22 crashes on
    // synthetic input without one; its X11 back end on a private Xvfb has a
    // real seat: the pointer moved on that Xvfb (at 0,0, the same size) goes
    // through the compositor to its clients, as a user's would. Pixman drawing
    // gives the screenshooter pixels (--debug lets a client use it); Xwayland
    // starts with the first X client.
    const QString host = launchXvfb(m_host);
    if (host.isEmpty())
        return false;
    inputDisplay() = host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), host);
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Its log (and Xwayland's) goes to a file that a failing test can show.
    m_logPath = qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + socket + QStringLiteral(".log");
    m_process->setStandardErrorFile(m_logPath);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // No panel of weston's own: a desktop's top bar is no part of the
    // output's work area for X clients here (weston's X window manager does not
    // publish one), and the prompt hangs where that bar would be.
    const QString config = qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + socket + QStringLiteral(".ini");
    QFile ini(config);
    if (ini.open(QIODevice::WriteOnly))
        ini.write("[shell]\npanel-position=none\nbackground-color=0xff3c4043\n");
    ini.close();
    m_process->start(QStringLiteral("weston"),
                     {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                      QStringLiteral("--xwayland"), QStringLiteral("--socket=") + socket,
                      QStringLiteral("--width=1280"), QStringLiteral("--height=800"), QStringLiteral("--idle-time=0"),
                      QStringLiteral("--debug"), QStringLiteral("--config=") + config});
    // Weston logs the Xwayland display it listens on.
    static const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
    QFile log(m_logPath);
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_process->state() != QProcess::NotRunning) {
        QThread::msleep(50);
        if (!log.isOpen() && !log.open(QIODevice::ReadOnly))
            continue;
        log.seek(0);
        const auto match = listening.match(QString::fromLocal8Bit(log.readAll()));
        if (match.hasMatch()) {
            m_display = match.captured(1);
            break;
        }
    }
    if (m_display.isEmpty()) {
        log.seek(0);
        std::fprintf(stderr, "weston did not start:\n%s\n", log.readAll().constData());
        return false;
    }
    qputenv("WAYLAND_DISPLAY", socket.toLocal8Bit());
    qputenv("DISPLAY", m_display.toLatin1());
    qputenv("XDG_SESSION_TYPE", "wayland");
    // The platform the app itself picks on a Wayland session.
    qunsetenv("QT_QPA_PLATFORM");
    DisplaySession::choosePlatform();
    return true;
}

TestDisplay::~TestDisplay()
{
    stopTray();
    if (m_process) {
        m_process->terminate();
        m_process->waitForFinished(5000);
    }
    if (m_host) {
        m_host->terminate();
        m_host->waitForFinished(5000);
    }
    if (!m_runtimeDir.isEmpty())
        QDir(m_runtimeDir).removeRecursively();
}

bool TestDisplay::startTray(const QString &edge)
{
    if (m_trayer)
        return true;
    m_trayer = std::make_unique<QProcess>();
    m_trayer->start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), edge, QStringLiteral("--align"), QStringLiteral("right"),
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

void TestDisplay::stopTray()
{
    if (!m_trayer)
        return;
    m_trayer->terminate();
    m_trayer->waitForFinished(5000);
    m_trayer.reset();
}

QImage TestDisplay::screenshot() const
{
    if (m_server == Server::X11)
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    // weston-screenshooter writes wayland-screenshot-<time>.png into its folder.
    QTemporaryDir folder;
    QProcess shooter;
    shooter.setWorkingDirectory(folder.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!shooter.waitForFinished(10000) || shooter.exitCode() != 0)
        return {};
    const QStringList shots = QDir(folder.path()).entryList({QStringLiteral("*.png")});
    return shots.isEmpty() ? QImage() : QImage(folder.filePath(shots.first()));
}

QString &TestDisplay::inputDisplay()
{
    static QString display;
    return display;
}

QString TestDisplay::xdotool(const QStringList &arguments, int *exitCode)
{
    return run(QStringLiteral("xdotool"), arguments, exitCode);
}

void TestDisplay::pointer(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), inputDisplay());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
}

QStringList TestDisplay::visibleWindows(const QString &namePattern)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), namePattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TestDisplay::focusedWindow()
{
    return xdotool({QStringLiteral("getwindowfocus"), QStringLiteral("-f")});
}

QString TestDisplay::property(const QString &windowId, const QString &name)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), windowId, name});
}
