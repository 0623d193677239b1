import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The name screen of the sign-in view: a new account's display name.
ColumnLayout {
    id: root

    required property SignInController controller
    readonly property EmailSignIn flow: controller.emailSignIn

    spacing: 10

    function focusField() { nameField.forceActiveFocus() }

    Keys.onEscapePressed: flow.useAnotherAddress()

    AccountHeader {
        showLogo: false
        small: true
        title: qsTr("What's your name?")
        explanation: qsTr("This is how you appear in Brevanto and to people you share meetings with.")
        Layout.fillWidth: true
    }

    TextField {
        id: nameField
        objectName: "nameField"
        placeholderText: qsTr("Your name")
        placeholderTextColor: palette.placeholderText
        text: root.flow ? root.flow.name : ""
        Accessible.name: qsTr("Your name")
        Layout.fillWidth: true
        onTextEdited: root.flow.name = text
        onAccepted: root.controller.createAccount()
    }

    AppButton {
        large: true
        objectName: "createAccount"
        text: qsTr("Create account")
        kind: "primary"
        enabled: root.flow && root.flow.hasName
        Layout.fillWidth: true
        onClicked: root.controller.createAccount()
    }

    AppButton {
        kind: "link"
        objectName: "nameUseAnotherAddress"
        text: qsTr("Use another address")
        pointSize: Theme.smallSize
        Layout.alignment: Qt.AlignHCenter
        onClicked: root.flow.useAnotherAddress()
    }
}
