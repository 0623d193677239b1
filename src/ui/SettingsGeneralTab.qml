import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// General: the account, the audio allowance, opening at login, the shortcut.
SettingsPage {
    id: root

    property AppModel model
    property SettingsState state

    SettingsAccountSection {
        state: root.state
        recorderState: root.model && root.model.recorder ? root.model.recorder.state : 0
        onSignInRequested: if (root.model && root.model.setupWindow) root.model.setupWindow.show()
    }

    AudioUsageSection {
        objectName: "usageSection"
        state: root.state
    }

    SettingsSection {
        // Hidden until the control is there (its own visible follows the section's).
        visible: loginItem.status === Loader.Ready

        SettingsPendingControl {
            id: loginItem
            control: "LoginItemSwitch"
            properties: ({ model: root.model })
        }
    }

    SettingsSection {
        header: qsTr("Keyboard shortcut")
        footer: qsTr("Works in every app. Starts a recording of your microphone and everything this computer plays, or stops the recording going on.")

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Label {
                text: qsTr("Start or stop recording")
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            SettingsPendingControl {
                Layout.fillWidth: false
                control: "ShortcutRecorder"
                properties: ({ model: root.model })
            }
        }
    }
}
