import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The logo, a bold title and a line of explanation, centred, wrapping to
// their full height.
ColumnLayout {
    id: root

    property string title
    property string explanation
    property bool showLogo: true
    // The smaller heading of a step inside a screen.
    property bool small: false

    spacing: 14

    BrevantoLogo {
        visible: root.showLogo
        size: 44
        Layout.alignment: Qt.AlignHCenter
    }

    ColumnLayout {
        spacing: 4
        Layout.fillWidth: true

        AppHeading {
            objectName: "headerTitle"
            text: root.title
            font.pointSize: root.small ? Theme.headingSize : Theme.titleSize
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Label {
            objectName: "headerExplanation"
            text: root.explanation
            visible: text.length > 0
            font.pointSize: Theme.bodySize
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
