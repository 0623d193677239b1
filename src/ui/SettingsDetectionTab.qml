import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Detection: which call apps are watched, and whether the end of a call
// stops the recording by itself.
SettingsPage {
    id: root

    property AppModel model

    SettingsSection {
        header: qsTr("Detect meetings")
        footer: qsTr("When one of these apps starts using the microphone, Brevanto asks whether to record. When the call ends, it asks whether to stop, and stops by itself after 15 seconds without an answer.")

        SettingsPendingControl {
            control: "DetectionSwitches"
            properties: ({ model: root.model, apps: ["teams", "zoom", "webex"] })
        }
        SetupSwitch {
            objectName: "autoAnswerSwitch"
            text: qsTr("Stop automatically when the call ends")
            checked: !!root.model && root.model.autoAnswerPrompts === true
            enabled: !!root.model && root.model.autoAnswerPrompts !== undefined
            onToggled: root.model.autoAnswerPrompts = checked
            Layout.fillWidth: true
        }
    }

    SettingsSection {
        header: qsTr("Detect calls in the browser")
        footer: qsTr("For Google Meet and other web calls. Off by default, because browsers also use the microphone for voice search and dictation. Brevanto asks once the browser has used the microphone for 10 seconds, and not while you're recording with Brevanto on the web or your phone.")
        // The card shows once its switches exist (their own visible follows the card).
        cardVisible: browserSwitches.status === Loader.Ready

        SettingsPendingControl {
            id: browserSwitches
            control: "DetectionSwitches"
            properties: ({ model: root.model, apps: ["chrome", "firefox"] })
        }
    }
}
