import QtQuick
import QtQuick.Controls.Basic
import Brevanto

// A button that looks like a link: brand-blue text, no frame. Reached by Tab,
// pressed by Space, Return or Enter.
Button {
    id: root

    property real pointSize: Theme.bodySize

    flat: true
    padding: 2
    font.pointSize: pointSize
    Accessible.name: text

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: Label {
        // The button says its name itself; its label is not read a second time.
        Accessible.ignored: true
        text: root.text
        font.pointSize: root.pointSize
        font.underline: root.hovered || root.visualFocus
        // A disabled control reads its palette's disabled colours, which are
        // faint already; a fixed grey keeps a countdown readable.
        color: root.enabled ? AppPalette.brandBlue : (AppPalette.dark ? "#9A9A9A" : "#737373")
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    background: Rectangle {
        color: "transparent"
        radius: 3
        border.width: root.visualFocus ? 1 : 0
        border.color: AppPalette.brandBlue
    }
}
