import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// A line of status under a screen's actions: a small round mark and the text,
// wrapping to its full height. Red with "!" for a failure; in the secondary
// text colour with "i" for a notice, with a tick for a confirmation.
RowLayout {
    id: root

    enum Kind { Error, Info, Done }

    property string text
    property int kind: AccountErrorLine.Error
    readonly property color tint: kind === AccountErrorLine.Error
        ? Theme.danger
        : Theme.secondaryText

    visible: text.length > 0
    spacing: 6

    Rectangle {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        implicitWidth: 13
        implicitHeight: 13
        radius: 6.5
        color: "transparent"
        border.color: root.tint
        border.width: 1.3
        Accessible.ignored: true

        Label {
            anchors.centerIn: parent
            text: root.kind === AccountErrorLine.Error ? "!" : root.kind === AccountErrorLine.Info ? "i" : "✓"
            color: root.tint
            font.pointSize: Theme.captionSize
            font.bold: true
        }
    }

    Label {
        objectName: "lineText"
        text: root.text
        color: root.tint
        font.pointSize: Theme.smallSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Accessible.role: root.kind === AccountErrorLine.Error ? Accessible.AlertMessage : Accessible.StaticText
        Accessible.name: text
    }
}
