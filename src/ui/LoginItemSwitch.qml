import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Brevanto

// "Open Brevanto at login": on while the desktop's autostart entry of the app
// is in force. A failure to write or remove it shows under the switch, and
// the switch goes back to what the desktop will do.
ColumnLayout {
    id: root

    property AppModel model

    spacing: 4

    LaunchAtLogin {
        id: login
    }

    // A fresh state each time the switch comes on screen, also in a window
    // shown again.
    onVisibleChanged: if (visible) login.reload()
    Connections {
        target: root.Window.window
        function onVisibleChanged() { if (root.Window.window.visible) login.reload() }
    }

    SetupSwitch {
        id: toggle
        objectName: "loginItemSwitch"
        Layout.fillWidth: true
        text: qsTr("Open Brevanto at login")
        checked: login.enabled
        onToggled: {
            login.setEnabled(checked)
            checked = Qt.binding(() => login.enabled)
        }
    }

    Label {
        objectName: "loginItemError"
        Layout.fillWidth: true
        visible: login.error.length > 0
        text: login.error
        color: Theme.danger
        font.pointSize: Theme.captionSize
        wrapMode: Text.Wrap
    }
}
