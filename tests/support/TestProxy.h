#pragma once

#include <QProcess>
#include <QStringList>
#include <QTest>

// The fixtures' HTTP proxy (tests/fixtures/proxy) as a process of its own, with
// the arguments given (--map, --credentials, --refuse), and the proxy settings a
// user would make for it: http_proxy and https_proxy point at it while it runs.
class TestProxy
{
public:
    explicit TestProxy(QStringList arguments = {})
    {
        m_process.start(QStringLiteral(BREVANTO_TESTPROXY), arguments);
        const bool spoke = QTest::qWaitFor(
            [&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, 10000);
        const QByteArray first = !spoke ? QByteArray() : m_process.readLine().trimmed();
        if (first.startsWith("port "))
            m_port = first.mid(5).toUShort();
    }
    ~TestProxy()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    quint16 port() const { return m_port; }
    // The proxy's address as a proxy setting names it, with credentials when given.
    QByteArray address(const QByteArray &credentials = {}) const
    {
        return "http://" + (credentials.isEmpty() ? QByteArray() : credentials + '@')
               + "127.0.0.1:" + QByteArray::number(m_port);
    }
    // The request lines the proxy has handled so far ("CONNECT name:port", "GET http://...").
    QStringList requests()
    {
        while (m_process.canReadLine())
            m_lines.append(QString::fromUtf8(m_process.readLine().trimmed()));
        return m_lines;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QStringList m_lines;
};

// The system's proxy settings as the environment gives them, restored afterwards.
class ProxyEnvironment
{
public:
    ProxyEnvironment(const QByteArray &proxy, const QByteArray &noProxy = {}) { set(proxy, noProxy); }
    ~ProxyEnvironment() { set({}, {}); }

    static void set(const QByteArray &proxy, const QByteArray &noProxy)
    {
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "ALL_PROXY", "NO_PROXY"})
            qunsetenv(name);
        if (!proxy.isEmpty()) {
            qputenv("http_proxy", proxy);
            qputenv("https_proxy", proxy);
        }
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy);
    }
};
