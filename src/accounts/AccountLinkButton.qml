import QtQuick
import QtQuick.Controls.Basic
import Brevanto

// A button that looks like a link: brand-blue text, no frame. Reached by Tab,
// pressed by Space, Return or Enter.
Button {
    id: root

    property int pixelSize: 13

    flat: true
    padding: 2
    font.pixelSize: pixelSize
    Accessible.name: text

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: Label {
        text: root.text
        font.pixelSize: root.pixelSize
        font.underline: root.hovered || root.visualFocus
        color: root.enabled ? AppPalette.brandBlue
                            : Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.45)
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
