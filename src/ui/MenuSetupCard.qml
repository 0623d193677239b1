import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// A card that sends the user to the setup window: to sign in, or to finish setting up.
Item {
    id: root

    property string title
    property string message
    property string button
    signal activated()

    readonly property color secondary: Theme.secondaryText

    implicitWidth: 320
    implicitHeight: row.implicitHeight + 28

    RowLayout {
        id: row
        x: 14
        y: 14
        width: root.width - 28
        spacing: 12

        BrevantoLogo {
            size: 36
            Layout.alignment: Qt.AlignTop
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3

                AppHeading {
                    Layout.fillWidth: true
                    text: root.title
                    font.pointSize: Theme.bodySize
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                Label {
                    Layout.fillWidth: true
                    text: root.message
                    font.pointSize: Theme.captionSize
                    color: root.secondary
                    wrapMode: Text.Wrap
                }
            }

            AppButton {
                objectName: "setupCardButton"
                kind: "primary"
                text: root.button
                onClicked: root.activated()
            }
        }
    }
}
