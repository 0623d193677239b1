import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Who is signed in, with "Sign out"; or "Sign in…", which opens the setup window.
SettingsSection {
    id: root

    property SettingsState state
    // The recorder's state: 0 idle; sign-out waits while a meeting is recorded.
    property int recorderState: 0

    signal signInRequested()

    header: qsTr("Account")
    SystemPalette { id: system }

    RowLayout {
        visible: !!root.state && root.state.signedIn
        Layout.fillWidth: true
        spacing: 12
        Label {
            text: qsTr("Signed in as")
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "accountName"
                text: root.state ? root.state.displayName : ""
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Label {
                objectName: "accountEmail"
                text: root.state ? root.state.email : ""
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideMiddle
                font.pointSize: Theme.captionSize
                color: Theme.secondaryText
                Layout.fillWidth: true
            }
        }
    }
    AppButton {
        objectName: "signOutButton"
        visible: !!root.state && root.state.signedIn
        text: qsTr("Sign out")
        enabled: !!root.state && !root.state.signingOut && root.recorderState === 0
        onClicked: root.state.signOut()
    }

    Label {
        visible: !root.state || !root.state.signedIn
        text: qsTr("Not signed in.")
        color: Theme.secondaryText
        Layout.fillWidth: true
    }
    AppButton {
        objectName: "signInButton"
        visible: !root.state || !root.state.signedIn
        text: qsTr("Sign in…")
        onClicked: root.signInRequested()
    }
}
