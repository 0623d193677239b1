import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The recordings that still wait for the service, other than the one being
// captured: progress, the failure with Retry, and Discard after a confirmation.
// Shows nothing at all, not even its divider, when there are none.
Item {
    id: root

    property AppModel model
    readonly property color secondary: Theme.secondaryText

    implicitWidth: 320
    implicitHeight: uploads.count > 0 ? column.implicitHeight + 28 + 1 : 0
    visible: uploads.count > 0

    UploadList {
        id: uploads
        queue: root.model ? root.model.uploads : null
    }

    MenuDivider { width: root.width }

    ColumnLayout {
        id: column
        x: 14
        y: 15
        width: root.width - 28
        spacing: 8

        AppHeading {
            text: qsTr("Uploading")
            font.pointSize: Theme.captionSize
            font.weight: Font.DemiBold
            color: root.secondary
        }

        Repeater {
            model: uploads

            ColumnLayout {
                id: row

                required property string recordingId
                required property string title
                required property string failure
                required property bool canRetry
                required property int sentCount
                required property int fileCount
                required property bool confirmDiscard
                required property bool discarding
                required property string discardError

                objectName: "uploadRow_" + title
                Layout.fillWidth: true
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            Layout.fillWidth: true
                            text: row.title
                            font.pointSize: Theme.smallSize
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Label {
                            objectName: "uploadFailure"
                            Layout.fillWidth: true
                            visible: row.failure !== ""
                            text: row.failure
                            font.pointSize: Theme.captionSize
                            color: Theme.danger
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        ProgressBar {
                            id: progress
                            objectName: "uploadProgress"
                            Layout.fillWidth: true
                            Layout.topMargin: 2
                            visible: row.failure === ""
                            from: 0
                            to: Math.max(row.fileCount, 1)
                            value: row.sentCount
                            Accessible.name: qsTr("Upload progress")
                            background: Rectangle {
                                implicitHeight: 4
                                radius: 2
                                color: Theme.separator
                            }
                            contentItem: Item {
                                implicitHeight: 4
                                Rectangle {
                                    width: progress.visualPosition * parent.width
                                    height: parent.height
                                    radius: 2
                                    color: Theme.accent
                                }
                            }
                        }
                    }

                }

                // Retry and Discard sit under the failure, so long labels leave the
                // title and the failure their room.
                RowLayout {
                    Layout.fillWidth: true
                    visible: row.failure !== "" && !row.confirmDiscard
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    AppButton {
                        objectName: "retryButton"
                        visible: row.failure !== "" && !row.confirmDiscard && row.canRetry
                        text: qsTr("Retry")
                        onClicked: uploads.retry(row.recordingId)
                    }
                    AppButton {
                        objectName: "discardButton"
                        visible: row.failure !== "" && !row.confirmDiscard
                        text: qsTr("Discard")
                        onClicked: uploads.askDiscard(row.recordingId)
                    }
                }

                ColumnLayout {
                    objectName: "discardConfirmation"
                    Layout.fillWidth: true
                    visible: row.confirmDiscard
                    spacing: 6

                    Label {
                        Layout.fillWidth: true
                        text: qsTr("The audio that hasn't been uploaded is lost.")
                        font.pointSize: Theme.captionSize
                        color: root.secondary
                        wrapMode: Text.Wrap
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        AppButton {
                            objectName: "cancelDiscardButton"
                            text: qsTr("Cancel")
                            enabled: !row.discarding
                            onClicked: uploads.cancelDiscard(row.recordingId)
                        }
                        AppButton {
                            objectName: "confirmDiscardButton"
                            kind: "primary"
                            tint: Theme.danger
                            text: qsTr("Discard recording")
                            enabled: !row.discarding
                            onClicked: uploads.discard(row.recordingId)
                        }
                    }
                }

                MenuLabel {
                    objectName: "discardError"
                    Layout.fillWidth: true
                    visible: row.discardError !== ""
                    icon: "warning"
                    color: Theme.danger
                    text: row.discardError
                }
            }
        }

        MenuLabel {
            objectName: "networkLine"
            Layout.fillWidth: true
            visible: uploads.networkLine !== ""
            icon: uploads.networkLine
            color: root.secondary
            text: uploads.networkLine === "offline" ? qsTr("Waiting for a connection")
                : qsTr("Server unreachable – trying again later")
        }
    }
}
