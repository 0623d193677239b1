import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The e-mail code screen of the sign-in view: the eight-digit code (typed or
// pasted, with or without separators; a complete code is checked at once),
// a new code after the service's wait, and the way back to the address.
ColumnLayout {
    id: root

    required property SignInController controller
    readonly property EmailSignIn flow: controller.emailSignIn
    readonly property color secondaryText: Theme.secondaryText
    property int secondsLeft: 0

    spacing: 10

    function focusField() { codeField.forceActiveFocus() }
    function updateCountdown() { secondsLeft = flow ? flow.secondsUntilResend() : 0 }

    Keys.onEscapePressed: flow.useAnotherAddress()

    AccountHeader {
        showLogo: false
        small: true
        title: qsTr("Check your email")
        explanation: !root.flow ? ""
            : root.flow.validMinutes === 1
            ? qsTr("We sent an 8-digit code to %1. It works for 1 minute.").arg(root.flow.sentTo)
            : qsTr("We sent an 8-digit code to %1. It works for %2 minutes.").arg(root.flow.sentTo).arg(root.flow.validMinutes)
        Layout.fillWidth: true
    }

    TextField {
        id: codeField
        objectName: "codeField"
        placeholderText: "0000 0000"
        placeholderTextColor: palette.placeholderText
        text: root.flow ? root.flow.codeText : ""
        font.family: "monospace"
        font.pointSize: Theme.titleSize
        font.weight: Font.DemiBold
        horizontalAlignment: TextInput.AlignHCenter
        inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
        Accessible.name: qsTr("Code")
        Layout.fillWidth: true
        onTextEdited: {
            root.flow.codeText = text
            root.controller.codeEdited()
            cursorPosition = length
        }
        onAccepted: root.controller.verifyCode()
    }

    AppButton {
        large: true
        objectName: "verifyCode"
        text: qsTr("Sign in")
        kind: "primary"
        enabled: root.flow && root.flow.digits.length === 8
        Layout.fillWidth: true
        onClicked: root.controller.verifyCode()
    }

    AccountErrorLine {
        objectName: "resentLine"
        kind: AccountErrorLine.Done
        text: root.flow && root.flow.resent && root.controller.error.length === 0 ? qsTr("A new code is on its way.") : ""
        Layout.fillWidth: true
    }

    RowLayout {
        Layout.fillWidth: true

        AppButton {
            kind: "link"
            objectName: "useAnotherAddress"
            text: qsTr("Use another address")
            pointSize: Theme.smallSize
            onClicked: root.flow.useAnotherAddress()
        }
        Item { Layout.fillWidth: true }
        AppButton {
            kind: "link"
            objectName: "resendCode"
            pointSize: Theme.smallSize
            enabled: root.secondsLeft < 1
            text: root.secondsLeft < 1 ? qsTr("Send a new code") : qsTr("New code in %1 s").arg(root.secondsLeft)
            onClicked: root.controller.sendCode()
        }
    }

    // Counts down once a second while the screen shows.
    Timer {
        interval: 1000
        repeat: true
        running: root.visible
        triggeredOnStart: true
        onTriggered: root.updateCountdown()
    }
    Connections {
        target: root.flow
        function onResendAtChanged() { root.updateCountdown() }
    }
}
