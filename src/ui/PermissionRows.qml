import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The two accesses a recording needs, the microphone and the meeting audio,
// each with the control that shows and asks for it. The rows follow the
// permissions model; the host refreshes it when they come on screen.
ColumnLayout {
    id: root

    property AppModel model
    // The coordinator's, unless the host hands in another.
    property Permissions permissions: model ? model.permissions : null

    spacing: 12

    PermissionRow {
        objectName: "microphoneRow"
        Layout.fillWidth: true
        icon: "mic"
        title: qsTr("Microphone")
        explanation: qsTr("Records your voice.")
        status: root.permissions ? root.permissions.microphone : Permissions.Status.notAsked
        onRequested: root.permissions.requestMicrophone()
    }

    PermissionRow {
        objectName: "meetingAudioRow"
        Layout.fillWidth: true
        icon: "speaker"
        title: qsTr("Meeting audio")
        explanation: qsTr("Records the other participants (the sound this computer plays).")
        status: root.permissions ? root.permissions.systemAudio : Permissions.Status.notAsked
        busy: !!root.permissions && root.permissions.requestingSystemAudio
        checkHint: qsTr("Opens the sound settings. Brevanto must be allowed to record what this computer plays.")
        onRequested: root.permissions.requestSystemAudio()
    }
}
