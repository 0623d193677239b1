import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The choice of the calendar event the next recording belongs to, or none.
// Shown only while the user has a calendar connection; the marked entry is the
// event a recording starting now would get.
RowLayout {
    id: root

    property CalendarStore store
    // The prompt panel shows it smaller than a settings row.
    property bool small: false

    // Whether the picker has anything to offer (the user has a calendar connection).
    readonly property bool shown: picker.shown

    visible: shown
    spacing: 6

    EventPickerModel {
        id: picker
        store: root.store
    }

    // A small calendar sheet in the text colour, so it follows light and dark.
    Item {
        implicitWidth: 14
        implicitHeight: 14
        Accessible.ignored: true

        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 1
            radius: 2
            color: "transparent"
            border.color: label.color
            border.width: 1.2
        }
        Rectangle {
            x: 0; y: 1
            width: parent.width
            height: 4
            radius: 2
            color: label.color
        }
    }

    Label {
        id: label
        objectName: "eventLabel"
        text: qsTr("Event")
        font.pixelSize: root.small ? 12 : 14
    }

    ComboBox {
        id: combo
        objectName: "eventCombo"

        Layout.fillWidth: true
        Layout.minimumWidth: 80
        font.pixelSize: root.small ? 12 : 14
        implicitHeight: root.small ? 28 : 36
        model: picker.entries
        textRole: "text"
        valueRole: "value"
        currentIndex: picker.selectedIndex
        Accessible.name: label.text

        // The marked entry; empty when the event a recording would get is not listed.
        displayText: currentIndex >= 0 ? currentText : ""

        contentItem: Text {
            leftPadding: 8
            rightPadding: combo.indicator.width + 4
            text: combo.displayText
            font: combo.font
            color: combo.palette.buttonText
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: combo.width
            highlighted: combo.highlightedIndex === index
            contentItem: Text {
                text: modelData.text
                font: combo.font
                color: combo.palette.text
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
        }

        onActivated: {
            picker.pick(currentValue)
            currentIndex = Qt.binding(() => picker.selectedIndex)
        }
        // Read anew when it opens: the events around "now" may have changed.
        popup.onAboutToShow: picker.reload()
    }
}
