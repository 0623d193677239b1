/*
 * Turns a key sequence into an X keycode and modifier mask, grabs it on the root window and
 * watches Qt's native event stream for it. A release does not count at once: it starts a short
 * timer that emits released() on expiry, unless a press with the same timestamp stops it first. A
 * non-zero m_keycode marks a grab as held, and both ungrab() and the event filter depend on that.
 */
#include "platform/X11KeyGrab.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <array>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "platform/PlatformLog.h"

namespace {

// X keysyms of the keys a shortcut may end with (Latin letters and digits map
// to their ASCII codes; the function keys follow XK_F1).
uint32_t keysymOf(int key)
{
    // Letters use the lower-case keysym: Qt::Key_C gives 'a' + 2, which is 'c'.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return uint32_t('a' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return uint32_t(key);
    // The function keys are consecutive in both numberings, so F5 becomes 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return 0xffbe + uint32_t(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Space:
        return 0x20;
    case Qt::Key_Pause:
        return 0xff13;
    case Qt::Key_Insert:
        return 0xff63;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_End:
        return 0xff57;
    default:
        return 0;
    }
}

// Alt is taken as Mod1 and Meta as Mod4; Ctrl+Alt, for example, gives 0x04 | 0x08 = 0x0c.
uint16_t modifierMask(Qt::KeyboardModifiers modifiers)
{
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

// Caps Lock and Num Lock (Mod2 on every common keymap) in all combinations.
constexpr std::array<uint16_t, 4> lockVariants{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                               XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Strips the lock and mouse button bits from an event's state before it is compared with the bound
// modifiers.
constexpr uint16_t relevantModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

} // namespace

bool X11KeyGrab::available()
{
    // The native interface is null when the app runs on a platform other than X11.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->connection();
}

X11KeyGrab::X11KeyGrab(QObject *parent) : GlobalShortcut(parent)
{
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        m_connection = x11->connection();
        if (m_connection)
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    m_release.setSingleShot(true);
    // Long enough for the auto-repeat's press to arrive after its release.
    m_release.setInterval(40);
    connect(&m_release, &QTimer::timeout, this, [this] {
        m_pendingReleaseTime = 0;
        Q_EMIT released();
    });
    qGuiApp->installNativeEventFilter(this);
}

X11KeyGrab::~X11KeyGrab()
{
    // The application object may already be gone when this is destroyed.
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
    ungrab();
}

void X11KeyGrab::ungrab()
{
    if (!m_connection || !m_keycode)
        return;
    for (uint16_t lock : lockVariants)
        xcb_ungrab_key(m_connection, m_keycode, m_root, m_modifiers | lock);
    // Requests wait in a client-side buffer; without the flush the server could keep the grab
    // until something else is sent.
    xcb_flush(m_connection);
    m_keycode = 0;
}

bool X11KeyGrab::bind(const QKeySequence &keys)
{
    // The old grab goes first, so a failed bind leaves no shortcut at all. An empty sequence just
    // clears it and counts as success, even without a connection.
    ungrab();
    if (keys.isEmpty() || !m_connection)
        return keys.isEmpty();
    // Only the first combination of a multi-step sequence is used.
    const QKeyCombination combination = keys[0];
    const uint32_t keysym = keysymOf(combination.key());
    if (!keysym) {
        qCWarning(lcShortcut) << "the key of" << keys.toString(QKeySequence::PortableText) << "cannot be grabbed";
        return false;
    }
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
    // The list ends with a zero entry, so an empty list and a null one both give 0, which is not a
    // valid keycode.
    const uint8_t keycode = codes ? codes[0] : 0;
    free(codes);
    xcb_key_symbols_free(symbols);
    if (!keycode) {
        qCWarning(lcShortcut) << "the keyboard has no key for" << keys.toString(QKeySequence::PortableText);
        return false;
    }
    const uint16_t modifiers = modifierMask(combination.keyboardModifiers());
    bool ok = true;
    for (uint16_t lock : lockVariants) {
        // The checked form waits for the server's verdict on each variant, which is how a
        // combination held by another client is noticed here.
        const auto cookie = xcb_grab_key_checked(m_connection, 1, m_root, modifiers | lock, keycode,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            ok = false;
            free(error);
        }
    }
    // Set even after a failure, because ungrab() works from these fields: if only the Caps Lock
    // variant was refused, the other three grabs must still be released.
    m_keycode = keycode;
    m_modifiers = modifiers;
    if (!ok) {
        qCWarning(lcShortcut) << keys.toString(QKeySequence::PortableText) << "is taken by another application";
        ungrab();
    }
    return ok;
}

bool X11KeyGrab::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_keycode || eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    // The top bit only marks events sent by another client, so it is masked off to get the type.
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release events share one layout, so this cast serves both.
    auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
    if (key->detail != m_keycode || key->event != m_root)
        return false;
    if (type == XCB_KEY_PRESS) {
        // A press at the time of the pending release is the auto-repeat: the key is still held.
        if (m_release.isActive() && key->time == m_pendingReleaseTime)
            m_release.stop();
        // Returning true keeps the grabbed key from Qt's own key handling.
        return true;
    }
    // A release with the modifiers let go first still ends the shortcut.
    if ((key->state & relevantModifiers) != m_modifiers && (key->state & relevantModifiers) != 0)
        return false;
    // Kept so that a press arriving while the timer runs can be matched by its timestamp.
    m_pendingReleaseTime = key->time;
    m_release.start();
    return true;
}
