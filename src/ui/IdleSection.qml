import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Starting a recording by hand: a button per call application in a call (or one
// that records everything), the notice of an automatic stop, the reminder to
// tell the others, the event and language of the next recording, and the error
// of a start that failed.
Item {
    id: root

    property AppModel model
    readonly property var calls: model ? model.detectedCalls : []
    readonly property color secondary: Theme.secondaryText

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 28

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: root.width - 28
        spacing: 12

        AppHeading {
            text: qsTr("New recording")
            font.pointSize: Theme.bodySize
            font.weight: Font.DemiBold
        }

        MenuLabel {
            objectName: "autoStopNotice"
            Layout.fillWidth: true
            visible: text !== ""
            icon: "stopCircle"
            color: root.secondary
            text: root.model ? root.model.autoStopNotice : ""
        }

        Repeater {
            model: root.calls

            AppButton {
                required property string modelData
                objectName: "record_" + modelData
                Layout.fillWidth: true
                kind: "primary"
                large: true
                tint: Theme.danger
                iconName: "record"
                readonly property string appName: MenuSupport.appName(modelData)
                text: MenuSupport.isBrowser(modelData) ? qsTr("Record call in %1").arg(appName)
                    : qsTr("Record %1 meeting").arg(appName)
                onClicked: root.model.startRecording(modelData)
            }
        }

        AppButton {
            objectName: "recordAllInstead"
            visible: root.calls.length > 0
            kind: "link"
            text: qsTr("Record all audio instead")
            onClicked: root.model.startRecording("")
        }

        AppButton {
            objectName: "recordAll"
            Layout.fillWidth: true
            visible: root.calls.length === 0
            kind: "primary"
            large: true
            tint: Theme.danger
            iconName: "record"
            text: qsTr("Record")
            onClicked: root.model.startRecording("")
        }

        Label {
            objectName: "recordAllExplanation"
            Layout.fillWidth: true
            visible: root.calls.length === 0
            text: qsTr("Records your microphone and everything this computer plays. Brevanto asks when it detects a Teams, Zoom or Webex meeting.")
            font.pointSize: Theme.captionSize
            color: root.secondary
            wrapMode: Text.Wrap
        }

        Label {
            objectName: "disclosureNote"
            Layout.fillWidth: true
            text: qsTr("Let everyone know you're recording and that AI processes the recording.")
            font.pointSize: Theme.captionSize
            color: root.secondary
            wrapMode: Text.Wrap
        }

        // The event the next recording belongs to; the picker is the shell's.
        // Hidden with its picker, so it takes no room in the column.
        Loader {
            id: eventPicker
            objectName: "idleEventPicker"
            Layout.fillWidth: true
            active: root.model !== null
            visible: item !== null && item.shown
            source: Qt.resolvedUrl("EventPicker.qml")
            onLoaded: item.store = Qt.binding(() => root.model ? root.model.calendar : null)
        }

        LanguagePicker {
            objectName: "idleLanguagePicker"
            Layout.fillWidth: true
            model: root.model
        }

        MenuLabel {
            objectName: "recordError"
            Layout.fillWidth: true
            visible: text !== ""
            icon: "warning"
            pointSize: Theme.smallSize
            color: Theme.danger
            text: root.model ? root.model.recordError : ""
        }
    }
}
