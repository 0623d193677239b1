import QtQuick
import QtQuick.Controls.Basic
import Brevanto

// A switch of the setup window and its controls: the title at the left, the
// switch at the right edge, tinted with the brand blue when on.
Switch {
    id: root

    leftPadding: 0
    rightPadding: 0
    spacing: 12
    font.pointSize: Theme.bodySize
    Accessible.name: text

    indicator: Rectangle {
        implicitWidth: 36
        implicitHeight: 20
        x: root.width - width - root.rightPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        radius: height / 2
        // Off, the track is drawn in the outline colour, so it stands out 3:1.
        color: root.checked ? Theme.accent : Theme.outline
        opacity: root.enabled ? 1 : 0.5
        border.width: root.visualFocus ? 2 : 0
        border.color: Theme.text

        Rectangle {
            width: 16
            height: 16
            radius: 8
            y: 2
            x: root.checked ? parent.width - width - 2 : 2
            color: "#FFFFFF"
        }
    }

    contentItem: Label {
        text: root.text
        font: root.font
        rightPadding: root.indicator.width + root.spacing
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        opacity: root.enabled ? 1 : 0.55
    }
}
