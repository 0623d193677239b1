import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The last page: where Brevanto lives from now on, the shortcut, and a
// reminder to tell the others.
Item {
    id: root

    readonly property color secondaryText: Theme.secondaryText

    // Read when the page is made.
    ToggleRecordingShortcut {
        id: shortcut
    }

    // Its full height, so the window scrolls it where the screen is short.
    implicitHeight: column.implicitHeight + 64

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 32
        spacing: 22

        Item {
            Layout.fillHeight: true
        }

        // The top bar of a desktop with Brevanto's icon in it.
        Rectangle {
            objectName: "trayPicture"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 10
            implicitWidth: bar.implicitWidth + 32
            implicitHeight: bar.implicitHeight + 16
            radius: height / 2
            color: Theme.faintFill
            Accessible.ignored: true

            RowLayout {
                id: bar
                anchors.centerIn: parent
                spacing: 14

                SetupIcon {
                    name: "wifi"
                    size: 16
                    color: palette.windowText
                }
                SetupIcon {
                    name: "battery"
                    size: 18
                    color: palette.windowText
                }
                Rectangle {
                    implicitWidth: 28
                    implicitHeight: 22
                    radius: 5
                    color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.25)
                    SetupIcon {
                        anchors.centerIn: parent
                        name: "tray"
                        size: 16
                        color: palette.windowText
                    }
                    SetupIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.top: parent.bottom
                        anchors.topMargin: 8
                        name: "arrowUp"
                        size: 12
                        color: Theme.accent
                    }
                }
                Label {
                    objectName: "trayTime"
                    text: new Date().toLocaleTimeString(Qt.locale(L10n.code), Locale.ShortFormat)
                    font.pointSize: Theme.smallSize
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            AppHeading {
                objectName: "doneTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("You're all set")
                font.pointSize: Theme.displaySize
                font.bold: true
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Brevanto now lives in the system tray. Click its icon to start a recording, or wait for it to ask when a meeting starts.")
                font.pointSize: Theme.headingSize
                color: root.secondaryText
                wrapMode: Text.Wrap
            }
        }

        RowLayout {
            objectName: "shortcutRow"
            // A layout in a layout fills the width by default, which would push
            // the label and its keycap to the two sides: the pair keeps together.
            Layout.fillWidth: false
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
            visible: shortcut.isSet
            spacing: 6
            Label {
                Layout.maximumWidth: 260
                text: qsTr("Start or stop recording")
                color: root.secondaryText
                wrapMode: Text.Wrap
            }
            Rectangle {
                implicitWidth: keys.implicitWidth + 12
                implicitHeight: keys.implicitHeight + 4
                radius: 5
                color: Theme.faintFill
                Label {
                    id: keys
                    objectName: "shortcutKeys"
                    anchors.centerIn: parent
                    text: shortcut.text
                    font.family: "monospace"
                    font.pointSize: Theme.bodySize
                    color: root.secondaryText
                }
            }
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Let everyone know you're recording and that AI processes the recording.")
            font.pointSize: Theme.smallSize
            color: root.secondaryText
            wrapMode: Text.Wrap
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
