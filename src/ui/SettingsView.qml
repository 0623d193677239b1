import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The settings window's content until the full settings arrive.
Item {
    id: root

    property AppModel model

    signal openFeedbackRequested()

    implicitWidth: 480
    implicitHeight: column.implicitHeight + 48

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        Label {
            objectName: "placeholderText"
            Layout.fillWidth: true
            text: qsTr("Settings are coming in a later build.")
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "feedbackButton"
            text: qsTr("Give feedback")
            onClicked: root.openFeedbackRequested()
        }
    }
}
