import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The menu window's content until the full menu arrives: says so, and reaches
// the other windows and quit.
Item {
    id: root

    property AppModel model

    signal openSettingsRequested()
    signal openFeedbackRequested()
    signal quitRequested()
    signal closeRequested()

    function opened() {}

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 32

    Keys.onEscapePressed: root.closeRequested()

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        RowLayout {
            spacing: 10
            BrevantoLogo { size: 28 }
            Label {
                text: qsTr("Brevanto")
                font.bold: true
                font.pixelSize: 15
            }
        }
        Label {
            objectName: "placeholderText"
            Layout.fillWidth: true
            text: qsTr("The full menu is coming in a later build.")
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "settingsButton"
            Layout.fillWidth: true
            text: qsTr("Settings…")
            onClicked: root.openSettingsRequested()
        }
        Button {
            objectName: "feedbackButton"
            Layout.fillWidth: true
            text: qsTr("Give feedback")
            onClicked: root.openFeedbackRequested()
        }
        Button {
            objectName: "quitButton"
            Layout.fillWidth: true
            text: qsTr("Quit Brevanto")
            onClicked: root.quitRequested()
        }
    }
}
