pragma Singleton
import QtQuick
import Brevanto

// What the views' colours and text sizes mean, in one place. Colours come
// from the desktop's palette (the application palette the app keeps in step
// with the desktop's scheme), the brand colours only as accents; text sizes
// are steps of the desktop's own font, so a larger desktop font makes every
// window's text larger with it.
QtObject {
    id: theme

    readonly property SystemPalette system: SystemPalette {}

    // Text and icons on the window, and the quieter kind beside it (an opaque
    // blend, so its contrast is what the grab shows: above 4.5:1 on both schemes).
    readonly property color text: system.windowText
    readonly property color secondaryText: Qt.tint(system.window, Qt.rgba(text.r, text.g, text.b, 0.72))
    // The edge of a control (3:1 against window and fields) and the faint
    // line between sections.
    readonly property color outline: system.mid
    readonly property color separator: Qt.rgba(text.r, text.g, text.b, 0.12)
    // The fill of a card that groups rows, and of a field.
    readonly property color cardFill: system.base
    // A faint shade on the window: a side bar, a key cap, a placeholder.
    readonly property color faintFill: Qt.tint(system.window, Qt.rgba(text.r, text.g, text.b, 0.07))
    // The fill of a panel that floats on the desktop (the prompt, a toast):
    // halfway from the window's colour to a field's, so it stands apart from
    // the windows around it.
    readonly property color surface: Qt.tint(system.window, Qt.rgba(system.base.r, system.base.g, system.base.b, 0.5))
    // The brand colour: selection, the one main action, links.
    readonly property color accent: AppPalette.brandBlue
    // (Not named onAccent: QML reads a name of on + capital as a signal handler.)
    readonly property color textOnAccent: AppPalette.onBrand
    // Errors and destructive actions; a done state.
    readonly property color danger: AppPalette.brandRed
    readonly property color success: AppPalette.dark ? "#32D74B" : "#1E7B34"

    // The type scale, in points.
    readonly property real bodySize: Qt.application.font.pointSize > 0 ? Qt.application.font.pointSize : 10
    readonly property real smallSize: bodySize * 0.92
    readonly property real captionSize: bodySize * 0.85
    readonly property real headingSize: bodySize * 1.15
    readonly property real titleSize: bodySize * 1.6
    readonly property real displaySize: bodySize * 1.9

    // A size in points as Qt Quick draws it, in logical pixels (96 a inch;
    // a scaled screen scales it with everything else): for icons beside text.
    function pixels(points) { return points * 96 / 72 }
}
