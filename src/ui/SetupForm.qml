import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// One section of a grouped form: an optional header, its rows on a rounded
// card, and an optional footer, 20 from the page's sides.
ColumnLayout {
    id: root

    property string header
    property string footer
    default property alias rows: card.data

    readonly property color secondaryText: Theme.secondaryText

    Layout.fillWidth: true
    Layout.leftMargin: 20
    Layout.rightMargin: 20
    spacing: 6

    AppHeading {
        Layout.fillWidth: true
        Layout.leftMargin: 10
        visible: root.header.length > 0
        text: root.header
        font.pointSize: Theme.smallSize
        font.bold: true
        color: root.secondaryText
        wrapMode: Text.Wrap
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 24
        radius: 8
        color: Theme.cardFill
        border.width: 1
        border.color: Theme.separator

        ColumnLayout {
            id: card
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 10
        }
    }

    Label {
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        visible: root.footer.length > 0
        text: root.footer
        font.pointSize: Theme.captionSize
        color: root.secondaryText
        wrapMode: Text.Wrap
    }
}
