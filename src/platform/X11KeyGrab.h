#pragma once

#include <QAbstractNativeEventFilter>
#include <QTimer>
#include <cstdint>

#include "platform/GlobalShortcut.h"

struct xcb_connection_t;

// A global shortcut as a passive key grab on the X root window. The grab is
// taken for each combination of the lock modifiers (Caps Lock, Num Lock), which
// X would otherwise count as part of the combination. The X server's auto-repeat
// sends a release and a press with the same time while a key is held; such a
// release is not a key-up.
class X11KeyGrab : public GlobalShortcut, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Needs the app's X connection (the xcb platform); check `available()`.
    explicit X11KeyGrab(QObject *parent = nullptr);
    ~X11KeyGrab() override;

    static bool available();

    bool bind(const QKeySequence &keys) override;
    QString backendName() const override { return QStringLiteral("X11 key grab"); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void ungrab();

    xcb_connection_t *m_connection = nullptr;
    uint32_t m_root = 0;
    uint8_t m_keycode = 0;
    uint16_t m_modifiers = 0;
    uint32_t m_pendingReleaseTime = 0;
    QTimer m_release;
};
