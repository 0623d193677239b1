import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Brevanto

// A switch per call application that turns the detection of its calls on or
// off. Each switch shows the stored setting when it is made and whenever its
// window is shown again (another window may have changed it meanwhile); a
// change is stored at once and the coordinator re-evaluates, so a question
// about a call of a switched-off app goes away.
ColumnLayout {
    id: root

    property AppModel model
    // Raw call-app values, in the order shown.
    property var apps: ["teams", "zoom", "webex"]

    spacing: 8

    DetectionSettings {
        id: settings
    }

    Repeater {
        model: root.apps

        SetupSwitch {
            required property string modelData
            objectName: "detect-" + modelData
            Layout.fillWidth: true
            text: settings.displayName(modelData)
            Component.onCompleted: checked = settings.isEnabled(modelData)
            Connections {
                target: Window.window
                function onVisibleChanged() { if (Window.window.visible) checked = settings.isEnabled(modelData) }
            }
            onToggled: {
                settings.setEnabled(modelData, checked)
                if (root.model)
                    root.model.evaluate()
            }
        }
    }
}
