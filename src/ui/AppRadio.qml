import QtQuick
import QtQuick.Controls.Basic
import Brevanto

// The app's one radio button: a ring in the outline colour that takes the
// accent when chosen, its text in the window's text colour.
RadioButton {
    id: control

    font.pointSize: Theme.bodySize
    spacing: 8
    opacity: enabled ? 1 : 0.45
    Accessible.name: text

    indicator: Rectangle {
        implicitWidth: Math.round(Theme.pixels(Theme.bodySize) + 4)
        implicitHeight: implicitWidth
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: width / 2
        color: control.checked ? Theme.accent : Theme.cardFill
        border.width: control.visualFocus ? 2 : 1
        border.color: control.checked || control.visualFocus ? Theme.accent : Theme.outline

        Rectangle {
            anchors.centerIn: parent
            width: parent.width * 0.4
            height: width
            radius: width / 2
            color: Theme.textOnAccent
            visible: control.checked
        }
    }

    contentItem: Label {
        // The radio says its name itself; its label is not read a second time.
        Accessible.ignored: true
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: Theme.text
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
