#pragma once

#include <QByteArray>
#include <QMutex>
#include <cstdint>
#include <optional>

struct xcb_connection_t;

// The time since the last input as an X server's screen-saver extension counts
// it. Every query is a round trip to the server (and the first one connects), so
// it belongs off the main thread; calls from several threads are serialised.
class X11IdleTime
{
public:
    explicit X11IdleTime(QByteArray display);
    ~X11IdleTime();
    X11IdleTime(const X11IdleTime &) = delete;
    X11IdleTime &operator=(const X11IdleTime &) = delete;

    // Milliseconds since the last input event; none when the server cannot be
    // reached or lacks the extension. A lost connection is opened again next time.
    std::optional<std::uint32_t> query();

private:
    bool ensureConnected();
    void disconnect();

    const QByteArray m_display;
    QMutex m_mutex;
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
};
