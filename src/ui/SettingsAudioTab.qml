import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Audio: recording language and microphone, permissions, how long the
// service keeps the audio, and the separate-tracks beta.
SettingsPage {
    id: root

    property AppModel model
    property SettingsState state

    SettingsSection {
        footer: qsTr("With the lid of a laptop closed, its built-in microphone records only silence. Choose your display's or headset's microphone instead.")

        // The two boxes in one column: each label as wide as the wider one.
        LanguagePicker {
            id: languagePicker
            model: root.model
            Layout.fillWidth: true
            labelWidth: Math.max(labelImplicitWidth, microphonePicker.item ? microphonePicker.item.labelImplicitWidth : 0)
        }
        SettingsPendingControl {
            id: microphonePicker
            control: "MicrophonePicker"
            properties: ({ model: root.model, labelWidth: languagePicker.labelWidth })
        }
    }

    SettingsSection {
        header: qsTr("Permissions")
        footer: qsTr("Without the sound of the call, Brevanto only hears your microphone.")
        // The card shows once its rows exist (their own visible follows the card).
        cardVisible: permissionRows.status === Loader.Ready

        SettingsPendingControl {
            id: permissionRows
            control: "PermissionRows"
            properties: ({ model: root.model })
        }
        // Each time the section comes on screen the rows show the current state.
        onVisibleChanged: root.refreshPermissions()
    }

    AudioRetentionSection {
        model: root.state ? root.state.retention : null
    }

    SettingsSection {
        header: qsTr("Beta")
        footer: qsTr("Records the microphone and the call separately, so Brevanto can tell who was in the room and who joined remotely. When the call plays through speakers, echo cancellation keeps it off the microphone; with headphones the microphone stays as it is. Applies to new recordings.")

        SetupSwitch {
            objectName: "separateTracksSwitch"
            text: qsTr("Room and call as separate tracks")
            checked: !!root.state && root.state.separateTracks
            onToggled: root.state.separateTracks = checked
            Layout.fillWidth: true
        }
    }

    function refreshPermissions() {
        if (visible && root.model && root.model.permissions && typeof root.model.permissions.refresh === "function")
            root.model.permissions.refresh()
    }
    onVisibleChanged: refreshPermissions()
    // A window shown again shows today's state, not the state of its last showing.
    Connections {
        target: root.Window.window
        function onVisibleChanged() { root.refreshPermissions() }
    }
}
