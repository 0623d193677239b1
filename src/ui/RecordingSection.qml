import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The recording under way: what is recorded, the clock, the levels of both
// sources, what needs the user's attention, the upload of its chunks, and
// Pause/Resume and Stop.
Item {
    id: root

    property AppModel model
    // "Choose microphone…": the settings window is the host's to open.
    signal openSettingsRequested()

    readonly property var recorder: model ? model.recorder : null
    readonly property string stateName: recorder ? MenuSupport.recorderStateName(recorder.state) : "idle"
    readonly property bool paused: stateName === "paused"
    readonly property string appName: recorder ? MenuSupport.appName(recorder.callApp) : ""
    readonly property color secondary: Theme.secondaryText

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 28

    // A paused recording hears nothing: both meters start over from silence.
    onPausedChanged: {
        if (paused) {
            microphoneMeter.history = new Array(32).fill(0)
            systemMeter.history = new Array(32).fill(0)
        }
    }

    LevelThrottle {
        id: levels
        recorder: root.recorder
        // Nothing reaches the meters while the window is hidden.
        active: root.visible && root.Window.window !== null && root.Window.window.visible
    }

    ActiveUploadStatus {
        id: upload
        queue: root.model ? root.model.uploads : null
        // Recounts the chunk files every five seconds of recorded time.
        tick: root.recorder ? Math.floor(root.recorder.elapsed / 5) : 0
    }

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: root.width - 28
        spacing: 12

        // Title, subtitle and clock.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Label {
                    objectName: "recordingTitle"
                    Layout.fillWidth: true
                    text: upload.recordingTitle !== "" ? upload.recordingTitle : qsTr("Recording")
                    font.pointSize: Theme.bodySize
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Label {
                    objectName: "recordingSubtitle"
                    Layout.fillWidth: true
                    text: root.paused ? qsTr("Paused")
                        : root.appName === "" ? qsTr("Recording you and this computer's audio")
                        : qsTr("Recording you and %1").arg(root.appName)
                    font.pointSize: Theme.captionSize
                    color: root.secondary
                    wrapMode: Text.Wrap
                }
            }

            Label {
                objectName: "clock"
                Layout.alignment: Qt.AlignTop
                text: Formatting.durationText(root.recorder ? root.recorder.elapsed : 0)
                font.pointSize: Theme.titleSize
                font.weight: Font.Medium
                Accessible.name: qsTr("Recorded time: %1").arg(text)
            }
        }

        MenuLabel {
            objectName: "autoStopCountdown"
            Layout.fillWidth: true
            visible: root.recorder !== null && root.recorder.minutesUntilAutoStop > 0
            icon: "timer"
            text: qsTr("Stops automatically in %1 min").arg(root.recorder ? root.recorder.minutesUntilAutoStop : 0)
            color: root.secondary
        }

        // The two sources with their levels.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            RowLayout {
                objectName: "microphoneRow"
                Layout.fillWidth: true
                spacing: 8

                HoverHandler { id: microphoneHover }
                ToolTip.visible: microphoneHover.hovered && root.recorder !== null && root.recorder.microphoneName !== ""
                ToolTip.text: root.recorder ? root.recorder.microphoneName : ""
                ToolTip.delay: 600

                MenuLabel {
                    Layout.preferredWidth: 120
                    Layout.maximumWidth: 120
                    icon: "mic"
                    text: qsTr("You")
                    color: root.secondary
                    label.wrapMode: Text.NoWrap
                    label.elide: Text.ElideRight
                }
                LevelMeter {
                    id: microphoneMeter
                    objectName: "microphoneMeter"
                    Layout.fillWidth: true
                    color: Theme.danger
                    level: root.paused ? 0 : levels.microphoneLevel
                }
            }

            RowLayout {
                objectName: "systemRow"
                Layout.fillWidth: true
                spacing: 8

                MenuLabel {
                    objectName: "systemLabel"
                    Layout.preferredWidth: 120
                    Layout.maximumWidth: 120
                    icon: "speaker"
                    text: root.appName === "" ? qsTr("This computer") : root.appName
                    color: root.secondary
                    label.wrapMode: Text.NoWrap
                    label.elide: Text.ElideRight
                }
                LevelMeter {
                    id: systemMeter
                    objectName: "systemMeter"
                    Layout.fillWidth: true
                    color: Theme.danger
                    level: root.paused ? 0 : levels.systemLevel
                }
            }
        }

        ColumnLayout {
            objectName: "microphoneSilentNotice"
            Layout.fillWidth: true
            visible: root.recorder !== null && root.recorder.microphoneSilent
            spacing: 4

            MenuLabel {
                Layout.fillWidth: true
                icon: "micOff"
                color: Theme.danger
                text: root.recorder && root.recorder.microphoneName !== ""
                    ? qsTr("No sound from %1. If your laptop is closed, its microphone is off: choose another one in Settings.").arg(root.recorder.microphoneName)
                    : qsTr("No sound from the microphone. If your laptop is closed, its microphone is off: choose another one in Settings.")
            }
            AppButton {
                objectName: "chooseMicrophone"
                kind: "link"
                text: qsTr("Choose microphone…")
                onClicked: root.openSettingsRequested()
            }
        }

        ColumnLayout {
            objectName: "systemAudioSilentNotice"
            Layout.fillWidth: true
            visible: root.recorder !== null && root.recorder.systemAudioBlocked
            spacing: 4

            MenuLabel {
                Layout.fillWidth: true
                icon: "speakerOff"
                color: Theme.danger
                text: qsTr("The meeting audio is silent. Check in the sound settings that the call plays on this computer and that Brevanto may record it.")
            }
            AppButton {
                objectName: "openSoundSettings"
                kind: "link"
                text: qsTr("Open sound settings")
                onClicked: MenuSupport.openSoundSettings()
            }
        }

        MenuLabel {
            objectName: "microphoneWarning"
            Layout.fillWidth: true
            visible: text !== ""
            icon: "micOff"
            color: Theme.danger
            text: root.recorder ? root.recorder.microphoneWarning : ""
        }

        MenuLabel {
            objectName: "systemAudioWarning"
            Layout.fillWidth: true
            visible: text !== ""
            icon: "warning"
            color: root.secondary
            text: root.recorder ? root.recorder.systemAudioWarning : ""
        }

        // The recorder's own error wins over the coordinator's.
        MenuLabel {
            objectName: "recordingError"
            Layout.fillWidth: true
            visible: text !== ""
            icon: "warning"
            pointSize: Theme.smallSize
            color: Theme.danger
            text: root.recorder && root.recorder.errorMessage !== "" ? root.recorder.errorMessage
                : root.model ? root.model.recordError : ""
        }

        RowLayout {
            objectName: "uploadStatus"
            Layout.fillWidth: true
            visible: upload.shown
            spacing: 8

            MenuLabel {
                objectName: "uploadStatusText"
                Layout.fillWidth: true
                icon: upload.failure !== "" ? "warning" : upload.symbol
                color: upload.failure !== "" || upload.isProblem ? Theme.danger : root.secondary
                text: upload.failure !== "" ? upload.failure : upload.statusText
            }
            AppButton {
                objectName: "uploadRetry"
                Layout.alignment: Qt.AlignTop
                visible: upload.failure !== "" && upload.canRetry
                text: qsTr("Retry")
                onClicked: upload.retry()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            AppButton {
                objectName: "pauseButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                large: true
                iconName: root.paused ? "play" : "pause"
                text: root.paused ? qsTr("Resume") : qsTr("Pause")
                onClicked: root.model.togglePause()
            }
            AppButton {
                objectName: "stopButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                large: true
                kind: "primary"
                tint: Theme.danger
                iconName: "stop"
                text: qsTr("Stop")
                onClicked: root.model.stopRecording()
            }
        }
    }
}
