/*
 * Asks the X server for its idle counter over a private connection that is opened on the first
 * query and kept for later ones. query() holds the mutex throughout, and the two helpers rely on
 * that when they change the connection.
 */
#include "platform/X11IdleTime.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

X11IdleTime::X11IdleTime(QByteArray display) : m_display(std::move(display)) {}

X11IdleTime::~X11IdleTime()
{
    disconnect();
}

std::optional<std::uint32_t> X11IdleTime::query()
{
    QMutexLocker lock(&m_mutex);
    if (!ensureConnected())
        return std::nullopt;
    xcb_generic_error_t *error = nullptr;
    auto *reply =
        xcb_screensaver_query_info_reply(m_connection, xcb_screensaver_query_info(m_connection, m_root), &error);
    std::free(error);
    if (!reply) {
        // A failed request on a healthy connection keeps it; only a broken one is dropped, so that
        // the next query connects afresh.
        if (xcb_connection_has_error(m_connection))
            disconnect();
        return std::nullopt;
    }
    const std::uint32_t idle = reply->ms_since_user_input;
    std::free(reply);
    return idle;
}

bool X11IdleTime::ensureConnected()
{
    if (m_connection)
        return true;
    if (m_display.isEmpty())
        return false;
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(m_display.constData(), &screen);
    // xcb_connect() returns an object even on failure, and that object must still be released.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display name selects: ":0.1" gives screen 1, so one step.
    for (int i = 0; i < screen && roots.rem > 0; ++i)
        xcb_screen_next(&roots);
    if (!extension || !extension->present || roots.rem == 0) {
        xcb_disconnect(connection);
        return false;
    }
    // Stored only after every check, so a non-null connection implies a present extension and a
    // valid root.
    m_connection = connection;
    m_root = roots.data->root;
    return true;
}

void X11IdleTime::disconnect()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}
