import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// A row that opens a page or a window: the brand colour, a pointing hand,
// reachable with Tab and activated with Space or Return.
AbstractButton {
    id: root

    property bool link: true
    signal activated()

    Layout.fillWidth: true
    implicitHeight: Math.max(26, label.implicitHeight + 6)
    focusPolicy: Qt.StrongFocus
    Accessible.role: root.link ? Accessible.Link : Accessible.Button
    Accessible.name: text
    onClicked: activated()
    Keys.onReturnPressed: activated()

    contentItem: Label {
        id: label
        text: root.text + (root.link ? "  \u2197" : "")
        color: Theme.accent
        font.underline: root.hovered || root.visualFocus
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Item {}

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
