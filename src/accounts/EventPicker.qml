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

    // An entry's title and time: a narrow picker shortens the title first and
    // keeps the time, which tells two meetings of one name apart.
    component EntryText: Item {
        id: entryText
        property var entry: null
        property color color
        property real leftPadding: 0
        property real rightPadding: 0
        readonly property real room: width - leftPadding - rightPadding

        implicitHeight: title.implicitHeight
        implicitWidth: leftPadding + title.implicitWidth + time.implicitWidth + rightPadding

        Text {
            id: title
            x: entryText.leftPadding
            width: Math.max(0, entryText.room - time.width)
            height: parent.height
            text: entryText.entry ? entryText.entry.title : ""
            font: combo.font
            color: entryText.color
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        Text {
            id: time
            objectName: "eventTime"
            x: title.x + title.width
            width: Math.min(implicitWidth, Math.max(0, entryText.room - Math.min(title.implicitWidth, 48)))
            height: parent.height
            visible: text !== ""
            text: entryText.entry && entryText.entry.time ? " \u00B7 " + entryText.entry.time : ""
            font: combo.font
            color: entryText.color
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }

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
        // In the prompt and the menu the calendar sheet says it, and the room
        // goes to the event's title and time.
        visible: !root.small && root.width >= 360
        text: qsTr("Event")
        font.pointSize: root.small ? Theme.smallSize : Theme.headingSize
    }

    ComboBox {
        id: combo
        objectName: "eventCombo"

        Layout.fillWidth: true
        Layout.minimumWidth: 80
        font.pointSize: root.small ? Theme.smallSize : Theme.headingSize
        implicitHeight: root.small ? 28 : 36
        model: picker.entries
        textRole: "text"
        valueRole: "value"
        currentIndex: picker.selectedIndex
        Accessible.name: label.text

        // The marked entry; empty when the event a recording would get is not listed.
        displayText: currentIndex >= 0 ? currentText : ""

        readonly property var currentEntry: currentIndex >= 0 && currentIndex < picker.entries.length
                                            ? picker.entries[currentIndex] : null

        contentItem: EntryText {
            leftPadding: 8
            rightPadding: combo.indicator.width + 4
            entry: combo.currentEntry
            color: combo.palette.buttonText
        }

        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: combo.width
            highlighted: combo.highlightedIndex === index
            contentItem: EntryText {
                entry: modelData
                color: combo.palette.text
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
