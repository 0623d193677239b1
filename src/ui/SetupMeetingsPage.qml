import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Which meeting apps are watched, opening at login and the shortcut.
SetupStepPage {
    id: root

    property AppModel model

    title: qsTr("Never miss a meeting")
    message: qsTr("When a meeting app starts using the microphone, Brevanto asks whether to record. You can change all of this later in Settings.")

    SetupForm {
        header: qsTr("Detect meetings")

        // Only the meeting apps; browser calls are offered in the settings.
        DetectionSwitches {
            objectName: "detectionSwitches"
            Layout.fillWidth: true
            model: root.model
            apps: ["teams", "zoom", "webex"]
        }
    }

    SetupForm {
        footer: qsTr("Open Brevanto at login, so meetings are always detected. The shortcut works in every app.")

        LoginItemSwitch {
            objectName: "loginItem"
            Layout.fillWidth: true
            model: root.model
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Label {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                topPadding: 4
                text: qsTr("Start or stop recording")
                font.pointSize: Theme.bodySize
                wrapMode: Text.Wrap
            }
            ShortcutRecorder {
                objectName: "shortcutRecorder"
                model: root.model
            }
        }
    }

    Item {
        Layout.fillHeight: true
    }
}
