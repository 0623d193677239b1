import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One section of a grouped form: an optional header above, the rows on a
// rounded card, an optional footer below in the secondary colour.
ColumnLayout {
    id: root

    property string header: ""
    property string footer: ""
    // Rows go on the card.
    default property alias rows: card.data
    property alias footerItem: footerSlot.data
    property bool cardVisible: true
    // Whether the footer shows: a slot of hidden notes would still take room.
    property bool footerVisible: true

    Layout.fillWidth: true
    spacing: 6

    SystemPalette { id: system }

    AppHeading {
        visible: root.header.length > 0
        text: root.header
        font.bold: true
        color: system.windowText
        Layout.fillWidth: true
        Layout.leftMargin: 4
        wrapMode: Text.Wrap
    }

    Rectangle {
        objectName: "sectionCard"
        visible: root.cardVisible
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 20
        radius: 8
        color: system.base
        border.color: Theme.separator

        ColumnLayout {
            id: card
            anchors.fill: parent
            anchors.margins: 10
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8
        }
    }

    ColumnLayout {
        id: footerSlot
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        spacing: 6
        visible: root.footerVisible && (root.footer.length > 0 || children.length > 1)

        SettingsNote {
            visible: root.footer.length > 0
            text: root.footer
        }
    }
}
