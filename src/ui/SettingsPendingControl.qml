import QtQuick
import QtQuick.Layouts
import Brevanto

// The place of a control another part of the app provides. It shows that
// control once the app carries it (given the coordinator), and nothing before.
Loader {
    id: root

    // The control's file name without ".qml", e.g. "MicrophonePicker".
    property string control: ""
    property var properties: ({})

    Layout.fillWidth: true
    visible: status === Loader.Ready
    active: control.length > 0 && SettingsTexts.hasView(control)
    Component.onCompleted: if (active) setSource(SettingsTexts.viewUrl(control), properties)
    onPropertiesChanged: if (item) for (const key in properties) item[key] = properties[key]
}
