import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The first page: what Brevanto does and the steps ahead.
Item {
    id: root

    readonly property color secondaryText: Theme.secondaryText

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

        BrevantoLogo {
            Layout.alignment: Qt.AlignHCenter
            size: 88
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            AppHeading {
                objectName: "welcomeTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Welcome to Brevanto")
                font.pointSize: Theme.displaySize
                font.bold: true
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Record your meetings from the system tray. Brevanto transcribes them, tells who said what and writes the notes, ready for you in the web app.")
                font.pointSize: Theme.headingSize
                color: root.secondaryText
                wrapMode: Text.Wrap
            }
        }

        ColumnLayout {
            objectName: "welcomeList"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
            Layout.topMargin: 6
            spacing: 12

            Repeater {
                model: [
                    { icon: "person", text: qsTr("Sign in with your Brevanto account") },
                    { icon: "mic", text: qsTr("Allow Brevanto to record your microphone and the meeting audio") },
                    { icon: "calendar", text: qsTr("Connect your calendar, so recordings get the meeting's title") },
                    { icon: "waveform", text: qsTr("Choose which meeting apps Brevanto watches") }
                ]

                RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 8
                    Item {
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 22
                        implicitHeight: 18
                        SetupIcon {
                            anchors.centerIn: parent
                            name: modelData.icon
                            size: 18
                            color: Theme.accent
                            markColor: palette.window
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: modelData.text
                        font.pointSize: Theme.bodySize
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Takes about a minute.")
            font.pointSize: Theme.smallSize
            color: root.secondaryText
            wrapMode: Text.Wrap
        }
    }
}
