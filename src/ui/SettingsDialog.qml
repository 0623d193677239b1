import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Brevanto

// A small modal question over the window: an optional title, a message, and
// one or two buttons. `shown` drives it; any way of closing it ends in
// dismissed(), after accepted() when the main button was pressed.
Popup {
    id: root

    property bool shown: false
    property string title: ""
    property string message: ""
    property string acceptText: ""
    property string rejectText: ""
    property bool destructive: false

    signal accepted()
    signal dismissed()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 40 : 360, 380)
    modal: true
    focus: true
    padding: 18
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: if (root.shown) root.dismissed()

    SystemPalette { id: system }
    palette.window: system.window
    palette.windowText: system.windowText
    palette.button: system.button
    palette.buttonText: system.buttonText
    palette.text: system.text
    palette.base: system.base

    background: Rectangle {
        radius: 10
        color: system.window
        border.color: Theme.outline
    }

    contentItem: ColumnLayout {
        spacing: 12
        AppHeading {
            visible: root.title.length > 0
            text: root.title
            color: system.windowText
            font.bold: true
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "dialogMessage"
            text: root.message
            color: system.windowText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "dialogReject"
                visible: root.rejectText.length > 0
                text: root.rejectText
                palette.button: system.button
                palette.buttonText: system.buttonText
                onClicked: root.close()
            }
            AppButton {
                id: acceptButton
                objectName: "dialogAccept"
                visible: root.acceptText.length > 0
                text: root.acceptText
                focus: true
                kind: root.destructive ? "destructive" : "secondary"
                palette.button: system.button
                palette.buttonText: system.buttonText
                onClicked: {
                    root.accepted()
                    root.close()
                }
            }
        }
    }
}
