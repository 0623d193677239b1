import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The global shortcut's key combination, and the way to change it: press the
// field (or Space or Return on it) and type the new combination; Escape
// keeps the old one; the cross clears it.
ColumnLayout {
    id: root

    property AppModel model
    readonly property bool listening: field.listening

    spacing: 4

    ToggleRecordingShortcut {
        id: shortcut
        objectName: "toggleRecordingShortcut"
    }

    // A desktop without global shortcuts for apps: its own key bindings run the command.
    Label {
        objectName: "shortcutUnsupported"
        visible: !shortcut.supported
        Layout.fillWidth: true
        Layout.maximumWidth: 300
        Layout.alignment: Qt.AlignRight
        text: qsTr("This desktop does not let apps set a global shortcut. In its keyboard settings, bind a key to the command %1.").arg("brevanto --toggle-recording")
        wrapMode: Text.Wrap
        font.pointSize: Theme.captionSize
        horizontalAlignment: Text.AlignRight
        color: Theme.secondaryText
    }

    RowLayout {
        visible: shortcut.supported
        spacing: 4
        Layout.alignment: Qt.AlignRight

        Button {
            id: field
            objectName: "shortcutField"

            property bool listening: false

            implicitWidth: Math.max(150, label.implicitWidth + 24)
            implicitHeight: 26
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Start or stop recording")
            Accessible.description: listening ? qsTr("Type the new shortcut") : label.text

            function stop() {
                listening = false
                shortcut.setListening(false)
            }

            onClicked: {
                listening = !listening
                shortcut.setListening(listening)
                if (listening)
                    forceActiveFocus()
            }
            onActiveFocusChanged: if (!activeFocus && listening) stop()

            Keys.onPressed: (event) => {
                if (!listening) {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        clicked()
                        event.accepted = true
                    }
                    return
                }
                event.accepted = true
                if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier) {
                    stop()
                    return
                }
                if (shortcut.record(event.key, event.modifiers))
                    listening = false
            }

            contentItem: Label {
                id: label
                text: field.listening ? qsTr("Type shortcut…")
                    : shortcut.isSet ? shortcut.text : qsTr("Record shortcut")
                font.family: shortcut.isSet && !field.listening ? "monospace" : ""
                font.pointSize: Theme.smallSize
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: field.listening || !shortcut.isSet
                       ? Theme.secondaryText
                       : palette.windowText
            }
            background: Rectangle {
                radius: 5
                color: palette.base
                border.width: field.listening || field.visualFocus ? 2 : 1
                border.color: field.listening || field.visualFocus
                              ? Theme.accent
                              : Theme.outline
            }
        }

        AppButton {
            id: clearButton
            objectName: "shortcutClear"
            visible: shortcut.isSet && !field.listening
            display: AbstractButton.IconOnly
            iconName: "clear"
            text: qsTr("Clear shortcut")
            onClicked: shortcut.clear()
        }
    }

    Label {
        objectName: "shortcutError"
        Layout.fillWidth: true
        Layout.maximumWidth: 260
        Layout.alignment: Qt.AlignRight
        visible: shortcut.error.length > 0
        text: shortcut.error
        color: Theme.danger
        font.pointSize: Theme.captionSize
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignRight
    }
}
