import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Allowing the two accesses a recording needs, before the first meeting.
SetupStepPage {
    id: root

    property AppModel model

    title: qsTr("Allow recording")
    message: qsTr("Brevanto needs to hear your microphone and the audio of the call. Allow both now, so you don't have to when a meeting starts.")

    SetupForm {
        footer: qsTr("Without the meeting audio, Brevanto only hears your microphone. You can change both in your desktop's sound settings.")

        PermissionRows {
            objectName: "permissionRows"
            Layout.fillWidth: true
            model: root.model
        }
    }

    Item {
        Layout.fillHeight: true
    }
}
