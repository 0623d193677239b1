import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The closed-beta screen for a signed-in user whose access is not approved:
// where they stand, asking for access or checking again, and signing out.
// It follows the signed-in user of the store.
Item {
    id: root

    property AuthStore store

    readonly property AccessGateController controller: gate
    readonly property string access: gate.access
    readonly property color secondaryText: Theme.secondaryText

    implicitWidth: 360
    implicitHeight: layout.implicitHeight + 40

    AccessGateController {
        id: gate
        objectName: "accessGate"
        store: root.store
    }

    // Each time the view comes on screen, a user who has asked (or been
    // refused) is checked again, quietly.
    function cameOnScreen() {
        if (root.visible && gate.access.length > 0 && gate.access !== "new")
            gate.checkQuietly()
    }
    Component.onCompleted: cameOnScreen()
    onVisibleChanged: cameOnScreen()

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        AccountHeader {
            objectName: "betaHeader"
            title: root.access === "requested" ? qsTr("Thank you for your request")
                 : root.access === "denied" ? qsTr("No access for now")
                 : qsTr("Brevanto is in closed beta")
            explanation: root.access === "requested"
                ? qsTr("We'll send an email to %1 as soon as your access is approved.").arg(gate.email)
                : root.access === "denied"
                ? qsTr("Your request for the closed beta wasn't approved. Thank you for your interest in Brevanto.")
                : qsTr("We're letting people in step by step. Request access and we'll let you know as soon as you can start.")
            Layout.fillWidth: true
        }

        // Whose access is asked for.
        Rectangle {
            objectName: "addressBox"
            visible: root.access === "new"
            radius: 8
            color: Theme.faintFill
            implicitHeight: addressColumn.implicitHeight + 20
            Layout.fillWidth: true

            ColumnLayout {
                id: addressColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 2

                Label {
                    text: qsTr("You're requesting access for")
                    font.pointSize: Theme.smallSize
                    color: root.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                // Selectable, so the address can be copied.
                TextEdit {
                    objectName: "addressText"
                    text: gate.email
                    readOnly: true
                    selectByMouse: true
                    font.pointSize: Theme.headingSize
                    font.bold: true
                    color: palette.windowText
                    selectionColor: palette.highlight
                    selectedTextColor: palette.highlightedText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WrapAnywhere
                    activeFocusOnTab: false
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.fillWidth: true
                }
            }
        }

        AppButton {
            large: true
            objectName: "requestAccess"
            visible: root.access === "new"
            text: qsTr("Request access")
            kind: "primary"
            busy: gate.busy
            enabled: !gate.busy && !gate.signingOut
            Layout.fillWidth: true
            onClicked: gate.requestAccess()
        }

        AppButton {
            large: true
            objectName: "checkAgain"
            visible: root.access === "requested"
            text: qsTr("Check again")
            busy: gate.busy
            enabled: !gate.busy && !gate.signingOut
            Layout.fillWidth: true
            onClicked: gate.checkAccess()
        }

        AccountErrorLine {
            objectName: "errorLine"
            text: gate.error
            Layout.fillWidth: true
        }

        AppButton {
            kind: "link"
            pointSize: Theme.bodySize
            objectName: "signOut"
            text: qsTr("Sign out")
            enabled: !gate.busy && !gate.signingOut
            Layout.alignment: Qt.AlignHCenter
            onClicked: gate.signOut()
        }

        Item { Layout.fillHeight: true }
    }
}
