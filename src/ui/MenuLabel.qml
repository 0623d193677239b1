import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// An icon followed by a text that wraps onto as many lines as it needs.
RowLayout {
    id: root

    property string icon
    property alias text: label.text
    property color color: palette.windowText
    property real pointSize: Theme.captionSize
    property alias label: label

    spacing: 6

    MenuIcon {
        name: root.icon
        visible: root.icon !== ""
        color: root.color
        size: Theme.pixels(root.pointSize) + 2
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: Math.max(0, (Theme.pixels(label.font.pointSize) * 1.25 - size) / 2)
    }

    Label {
        id: label
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pointSize: root.pointSize
        color: root.color
    }
}
