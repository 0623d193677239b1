import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The feedback window's content until the feedback form arrives.
Item {
    id: root

    property AppModel model

    signal closeRequested()

    function opened() {}

    implicitWidth: 420
    implicitHeight: column.implicitHeight + 48

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        Label {
            objectName: "placeholderText"
            Layout.fillWidth: true
            text: qsTr("The feedback form is coming in a later build.")
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "closeButton"
            text: qsTr("Close")
            onClicked: root.closeRequested()
        }
    }
}
