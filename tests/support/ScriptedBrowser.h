#pragma once

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroTask>
#include <functional>

#include "platform/BrowserLauncher.h"

// Runs the real `brevanto --callback <url>` program, as the desktop does when
// the browser reaches a brevanto: address. Tests that use it define
// BREVANTO_EXECUTABLE. Resolves with the program's exit code (0: the app took it).
inline QCoro::Task<int> runCallbackProcess(QString url)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(BREVANTO_EXECUTABLE), {QStringLiteral("--callback"), url});
    co_await qCoro(process).waitForFinished(20000);
    co_return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A browser that a test drives: every address the app opens is recorded and
// handed to `onOpen`, which plays the user's part (follow the address, run the
// callback program, or do nothing as a user who walked away).
class ScriptedBrowser final : public BrowserLauncher
{
public:
    std::function<void(const QUrl &)> onOpen;
    QList<QUrl> opened;
    bool starts = true;

    bool open(const QUrl &url) override
    {
        opened.append(url);
        if (!starts)
            return false;
        if (onOpen)
            onOpen(url);
        return true;
    }
};

// Gives the test process its own runtime folder, so test programs that run at
// the same time never share a callback socket.
class PrivateRuntimeDir
{
public:
    PrivateRuntimeDir()
    {
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_previous = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    }
    ~PrivateRuntimeDir() { qputenv("XDG_RUNTIME_DIR", m_previous); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};
