import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The listed steps of the setup, numbered as listed: the ones done carry a
// check, the current one a filled number, the ones to come an outlined number.
Rectangle {
    id: root

    property SetupFlow flow

    readonly property color secondaryText: Theme.secondaryText

    color: Theme.faintFill

    function title(step) {
        switch (step) {
        case SetupFlow.Step.Welcome: return qsTr("Welcome")
        case SetupFlow.Step.Account: return qsTr("Sign in")
        case SetupFlow.Step.Permissions: return qsTr("Permissions")
        case SetupFlow.Step.Calendar: return qsTr("Calendar")
        case SetupFlow.Step.Meetings: return qsTr("Meetings")
        case SetupFlow.Step.Done: return qsTr("Done")
        }
        return ""
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 44
        anchors.bottomMargin: 20
        spacing: 0

        RowLayout {
            spacing: 10
            BrevantoLogo {
                size: 32
            }
            Label {
                // The product's name is not translated.
                text: "Brevanto"
                font.pointSize: Theme.headingSize
                font.bold: true
            }
        }

        Item {
            Layout.preferredHeight: 28
        }

        ColumnLayout {
            objectName: "sidebarSteps"
            Layout.fillWidth: true
            spacing: 14

            Repeater {
                model: root.flow ? root.flow.steps : []

                RowLayout {
                    id: row
                    required property var modelData
                    required property int index
                    readonly property bool done: index < root.flow.position
                    readonly property bool current: index === root.flow.position

                    objectName: "sidebarRow-" + index
                    Layout.fillWidth: true
                    spacing: 10
                    Accessible.role: Accessible.ListItem
                    Accessible.name: (index + 1) + ". " + label.text
                    Accessible.selected: current
                    Accessible.description: done ? qsTr("Done") : ""

                    Item {
                        implicitWidth: 20
                        implicitHeight: 20
                        Accessible.ignored: true

                        SetupIcon {
                            anchors.fill: parent
                            visible: row.done
                            name: "checkFilled"
                            size: 20
                            color: Theme.accent
                            markColor: Theme.textOnAccent
                        }
                        Rectangle {
                            anchors.fill: parent
                            visible: !row.done
                            radius: width / 2
                            color: row.current ? Theme.accent : "transparent"
                            border.width: row.current ? 0 : 1.5
                            border.color: root.secondaryText

                            Label {
                                objectName: "sidebarNumber"
                                anchors.centerIn: parent
                                text: row.index + 1
                                font.pointSize: Theme.captionSize
                                font.bold: true
                                color: row.current ? Theme.textOnAccent : root.secondaryText
                            }
                        }
                    }

                    Label {
                        id: label
                        objectName: "sidebarTitle"
                        Layout.fillWidth: true
                        text: root.title(row.modelData)
                        font.pointSize: Theme.bodySize
                        font.weight: row.current ? Font.DemiBold : Font.Normal
                        color: row.done || row.current ? palette.windowText : root.secondaryText
                        elide: Text.ElideRight
                    }
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
