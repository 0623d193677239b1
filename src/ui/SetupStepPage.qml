import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The frame of the permissions, calendar and meetings pages: a title and a
// message at the top, the page's content below.
Item {
    id: root

    property string title
    property string message
    default property alias content: contentColumn.data

    readonly property color secondaryText: Theme.secondaryText

    // Its full height, so the window scrolls it where the screen is short.
    implicitHeight: column.implicitHeight + 44 + 16

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.topMargin: 44
        spacing: 18

        ColumnLayout {
            Layout.fillWidth: true
            // The cards below and the window's buttons keep 20 from the sides:
            // the title starts on the same edge.
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            spacing: 6

            AppHeading {
                objectName: "pageTitle"
                Layout.fillWidth: true
                text: root.title
                font.pointSize: Theme.titleSize
                font.bold: true
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "pageMessage"
                Layout.fillWidth: true
                text: root.message
                font.pointSize: Theme.bodySize
                color: root.secondaryText
                wrapMode: Text.Wrap
            }
        }

        ColumnLayout {
            id: contentColumn
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 14
        }
    }
}
