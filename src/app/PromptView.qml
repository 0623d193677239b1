import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The coordinator's question in the prompt panel: a call started (record it?),
// the recorded call seems to have ended (stop?), or nobody has spoken for a
// while (still in a meeting?). Built afresh for every question.
Item {
    id: root

    property AppModel model
    property int kind: AppModel.NoPrompt
    property string app: ""
    property string appName: ""
    property string reason: ""

    // Whether the call runs in a browser, and the quiet minutes the
    // still-in-meeting question names: both as the app decides them.
    property bool browser: false
    property int quietMinutes: 10
    readonly property int secondsLeft: model && model.autoAnswerSeconds !== undefined ? model.autoAnswerSeconds : -1

    implicitWidth: 340
    implicitHeight: column.implicitHeight + 32

    function title() {
        if (kind === AppModel.CallStarted)
            return browser ? qsTr("Call in %1 detected").arg(appName) : qsTr("%1 meeting detected").arg(appName)
        if (kind === AppModel.CallEnded)
            return qsTr("The %1 call seems to have ended").arg(appName)
        return qsTr("Are you still in a meeting?")
    }

    function message() {
        if (kind === AppModel.CallStarted)
            return qsTr("Record your microphone and the meeting audio? Let the other participants know you're recording and that AI processes the recording.")
        if (kind === AppModel.CallEnded)
            return qsTr("Stop the recording and upload it for transcription?")
        if (reason === "away")
            return qsTr("Nobody has spoken for %1 minutes and this computer isn't being used. Without an answer, the recording stops and is uploaded.").arg(quietMinutes)
        return qsTr("Nobody has spoken for %1 minutes. Without an answer, the recording stops and is uploaded.").arg(quietMinutes)
    }

    Rectangle {
        objectName: "promptSurface"
        anchors.fill: parent
        radius: 16
        color: Theme.surface
        border.color: Theme.outline
        border.width: 1
    }

    // Dragging the background moves the panel (the controls above take their own presses).
    MouseArea {
        objectName: "promptBackground"
        anchors.fill: parent
        onPressed: root.Window.window.startMove()
    }

    RowLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        BrevantoLogo {
            size: 36
            Layout.alignment: Qt.AlignTop
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 10

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                AppHeading {
                    objectName: "promptTitle"
                    Layout.fillWidth: true
                    text: root.title()
                    font.bold: true
                    font.pointSize: Theme.headingSize
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "promptMessage"
                    Layout.fillWidth: true
                    text: root.message()
                    font.pointSize: Theme.smallSize
                    opacity: 0.75
                    wrapMode: Text.Wrap
                }
            }

            Loader {
                objectName: "eventPickerLoader"
                Layout.fillWidth: true
                active: root.kind === AppModel.CallStarted
                visible: item !== null && item.shown
                sourceComponent: EventPicker {
                    store: root.model ? root.model.calendar : null
                    small: true
                }
            }

            // Stacked: beside its label the box is too narrow for some
            // languages' longest names, and the panel keeps its width.
            LanguagePicker {
                Layout.fillWidth: true
                stacked: true
                visible: root.kind === AppModel.CallStarted
                model: root.model
            }

            Label {
                objectName: "countdown"
                visible: root.secondsLeft >= 0
                text: (root.kind === AppModel.CallStarted ? qsTr("Recording starts in %1 s") : qsTr("Stopping in %1 s")).arg(Math.max(0, root.secondsLeft))
                font.pointSize: Theme.captionSize
                opacity: 0.75
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6

                Repeater {
                    model: root.kind === AppModel.CallStarted ? [{key: "record", label: qsTr("Record"), main: true},
                                              {key: "notNow", label: qsTr("Not now"), main: false}]
                         : root.kind === AppModel.CallEnded ? [{key: "stop", label: qsTr("Stop recording"), main: true},
                                              {key: "keep", label: qsTr("Keep recording"), main: false}]
                         : [{key: "keep", label: qsTr("Keep recording"), main: true},
                            {key: "stop", label: qsTr("Stop recording"), main: false}]

                    AppButton {
                        required property var modelData
                        objectName: modelData.key + "Button"
                        Layout.fillWidth: true
                        large: true
                        text: modelData.label
                        // The default answer is the main one.
                        kind: modelData.main ? "primary" : "secondary"
                        focusPolicy: Qt.NoFocus
                        onClicked: root.answer(modelData.key)
                    }
                }
            }
        }
    }

    function answer(key) {
        if (!model)
            return
        if (key === "record")
            model.startRecording(app)
        else if (key === "notNow")
            model.ignoreCall(app)
        else if (key === "stop")
            model.stopRecording()
        else if (key === "keep")
            model.keepRecording()
    }
}
