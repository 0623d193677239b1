import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The sign-in screen for a signed-out user: the methods the service offers
// (single sign-on, a code by e-mail, password), the e-mail code and name
// screens, what is under way and what went wrong. A successful sign-in
// changes the store's phase; the host then shows something else.
Item {
    id: root

    property AuthStore store
    // The browser round trip for single sign-on; the view makes its own when
    // the host hands none in.
    property WebAuthSession webAuthSession

    readonly property SignInController controller: controller
    readonly property color secondaryText: Theme.secondaryText
    readonly property int step: controller.emailSignIn ? controller.emailSignIn.step : EmailSignIn.Email

    implicitWidth: 360
    implicitHeight: layout.implicitHeight + 40

    SignInController {
        id: controller
        objectName: "signInController"
        store: root.store
        active: root.visible && root.store !== null
    }
    Binding {
        target: controller
        property: "session"
        value: root.webAuthSession
        when: root.webAuthSession !== null
    }

    // The code and name screens take the keyboard when they show, and again
    // after each action that ends while they show; the address screen leaves
    // the focus alone.
    function applyFocus() {
        if (root.step === EmailSignIn.Code)
            codeStep.focusField()
        else if (root.step === EmailSignIn.Name)
            nameStep.focusField()
    }
    Connections {
        target: controller.emailSignIn
        function onStepChanged() { Qt.callLater(root.applyFocus) }
    }
    Connections {
        target: controller
        function onBusyChanged() {
            if (!controller.busy)
                Qt.callLater(root.applyFocus)
        }
        function onBrowserOpenChanged() {
            if (controller.browserOpen)
                cancelBrowserButton.forceActiveFocus()
        }
    }

    Keys.onEscapePressed: (event) => {
        if (controller.browserOpen) {
            controller.cancelBrowser()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        ColumnLayout {
            id: content
            objectName: "loginContent"
            enabled: !controller.busy
            spacing: 14
            Layout.fillWidth: true

            AccountHeader {
                title: "Brevanto"
                explanation: qsTr("Sign in to record your meetings.")
                Layout.fillWidth: true
            }

            // Until the service has said which methods it offers.
            ColumnLayout {
                objectName: "connecting"
                visible: !controller.providersLoaded
                spacing: 6
                Layout.fillWidth: true

                BusyIndicator {

                    palette.dark: root.secondaryText
                    running: parent.visible
                    implicitWidth: 22
                    implicitHeight: 22
                    padding: 0
                    Layout.alignment: Qt.AlignHCenter
                    Accessible.name: connectingText.text
                }
                Label {
                    id: connectingText
                    objectName: "connectingText"
                    text: qsTr("Connecting to %1…").arg(controller.serverHost)
                    font.pointSize: Theme.smallSize
                    color: root.secondaryText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
            }

            // The methods on offer.
            ColumnLayout {
                objectName: "methodList"
                visible: controller.providersLoaded && root.step === EmailSignIn.Email
                spacing: 12
                Layout.fillWidth: true

                Repeater {
                    model: controller.ssoProviders
                    delegate: AppButton {
                        large: true
                        required property string modelData
                        objectName: "sso-" + modelData
                        text: modelData === "microsoft" ? qsTr("Sign in with Microsoft")
                            : modelData === "google" ? qsTr("Sign in with Google")
                            : qsTr("Sign in with Apple")
                        icon.source: modelData === "microsoft" ? "microsoft-logo.svg"
                                   : modelData === "google" ? "google-logo.svg" : "apple-logo.svg"
                        Layout.fillWidth: true
                        onClicked: controller.signInWith(modelData)
                    }
                }

                ColumnLayout {
                    objectName: "emailMethod"
                    visible: controller.offersEmail
                    spacing: 8
                    Layout.fillWidth: true

                    TextField {
                        id: emailField
                        objectName: "emailField"
                        placeholderText: qsTr("Email address")
                        placeholderTextColor: palette.placeholderText
                        text: controller.emailSignIn ? controller.emailSignIn.email : ""
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText
                        Accessible.name: qsTr("Email address")
                        Layout.fillWidth: true
                        onTextEdited: controller.emailSignIn.email = text
                        onAccepted: controller.sendCode()
                    }
                    AppButton {
                        large: true
                        objectName: "continueWithEmail"
                        text: qsTr("Continue with email")
                        enabled: emailField.text.trim().indexOf("@") >= 0
                        Layout.fillWidth: true
                        onClicked: controller.sendCode()
                    }
                }

                ColumnLayout {
                    objectName: "passwordMethod"
                    visible: controller.offersPassword
                    spacing: 8
                    Layout.fillWidth: true

                    TextField {
                        id: loginField
                        objectName: "loginField"
                        placeholderText: qsTr("Email or username")
                        placeholderTextColor: palette.placeholderText
                        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        Accessible.name: qsTr("Email or username")
                        Layout.fillWidth: true
                        onAccepted: passwordField.forceActiveFocus()
                    }
                    TextField {
                        id: passwordField
                        objectName: "passwordField"
                        placeholderText: qsTr("Password")
                        placeholderTextColor: palette.placeholderText
                        echoMode: TextInput.Password
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                        Accessible.name: qsTr("Password")
                        Layout.fillWidth: true
                        onAccepted: controller.signInWithPassword(loginField.text, passwordField.text)
                    }
                    AppButton {
                        large: true
                        objectName: "passwordSignIn"
                        text: qsTr("Sign in")
                        kind: "primary"
                        enabled: loginField.text.length > 0 && passwordField.text.length > 0
                        Layout.alignment: Qt.AlignRight
                        Layout.minimumWidth: 100
                        onClicked: controller.signInWithPassword(loginField.text, passwordField.text)
                    }
                }
            }

            LoginCodeStep {
                id: codeStep
                objectName: "codeStep"
                controller: controller
                visible: controller.providersLoaded && root.step === EmailSignIn.Code
                Layout.fillWidth: true
            }

            LoginNameStep {
                id: nameStep
                objectName: "nameStep"
                controller: controller
                visible: controller.providersLoaded && root.step === EmailSignIn.Name
                Layout.fillWidth: true
            }

            AccountErrorLine {
                objectName: "noticeLine"
                kind: AccountErrorLine.Info
                text: root.store ? root.store.notice : ""
                Layout.fillWidth: true
            }
        }

        BusyIndicator {

            palette.dark: root.secondaryText
            objectName: "busyIndicator"
            visible: controller.busy && !controller.browserOpen
            running: visible
            implicitWidth: 22
            implicitHeight: 22
            padding: 0
            Layout.alignment: Qt.AlignHCenter
            Accessible.name: qsTr("Signing in…")
        }

        // Single sign-on waits for the browser; it can be given up here.
        ColumnLayout {
            objectName: "browserStep"
            visible: controller.browserOpen
            spacing: 8
            Layout.fillWidth: true

            Label {
                text: qsTr("Finish signing in in your browser.")
                font.pointSize: Theme.smallSize
                color: root.secondaryText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            AppButton {
                large: true
                id: cancelBrowserButton
                objectName: "cancelBrowser"
                text: qsTr("Cancel")
                Layout.alignment: Qt.AlignHCenter
                Layout.minimumWidth: 100
                onClicked: controller.cancelBrowser()
            }
        }

        AccountErrorLine {
            objectName: "errorLine"
            text: controller.error
            Layout.fillWidth: true
        }

        Item { Layout.fillHeight: true }
    }
}
