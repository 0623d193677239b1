import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// One access a recording needs: its symbol, title and explanation, and a
// control that shows whether it is given and asks for it.
RowLayout {
    id: root

    property string icon
    property string title
    property string explanation
    property int status: Permissions.Status.notAsked
    // A request is under way: a spinner stands in for "Allow".
    property bool busy: false
    // Where to switch the access on, for the "Check…" button's tooltip.
    property string checkHint

    signal requested()

    readonly property color secondaryText: Theme.secondaryText

    spacing: 10

    Item {
        Layout.alignment: Qt.AlignTop
        implicitWidth: 18
        implicitHeight: 18
        SetupIcon {
            anchors.centerIn: parent
            name: root.icon
            size: 18
            color: Theme.accent
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 1
        Label {
            Layout.fillWidth: true
            text: root.title
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            text: root.explanation
            font.pointSize: Theme.captionSize
            color: root.secondaryText
            wrapMode: Text.Wrap
        }
    }

    Item {
        implicitWidth: 8
    }

    // The control of the status.
    Item {
        Layout.alignment: Qt.AlignTop
        implicitWidth: Math.max(granted.visible ? granted.width : 0, spinner.visible ? spinner.width : 0,
                                button.visible ? button.implicitWidth : 0)
        implicitHeight: button.implicitHeight

        SetupIcon {
            id: granted
            objectName: "allowed"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: root.status === Permissions.Status.granted
            name: "checkFilled"
            size: 18
            color: Theme.success
            Accessible.ignored: false
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Allowed")

            HoverHandler { id: grantedHover }
            ToolTip.visible: grantedHover.hovered
            ToolTip.text: qsTr("Allowed")
        }

        BusyIndicator {
            id: spinner
            objectName: "requesting"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: root.status === Permissions.Status.notAsked && root.busy
            running: visible
            implicitWidth: 20
            implicitHeight: 20
            padding: 0
        }

        AppButton {
            id: button
            objectName: "permissionButton"
            anchors.right: parent.right
            visible: root.status !== Permissions.Status.granted && !spinner.visible
            kind: root.status === Permissions.Status.notAsked ? "primary" : "secondary"
            text: root.status === Permissions.Status.denied ? qsTr("Open Settings")
                : root.status === Permissions.Status.asked ? qsTr("Check…")
                : qsTr("Allow")
            Accessible.description: root.title

            ToolTip.visible: hovered && root.status === Permissions.Status.asked
            ToolTip.text: root.checkHint
            ToolTip.delay: 500

            onClicked: root.requested()
        }
    }
}
