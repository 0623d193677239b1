import QtQuick
import QtQuick.Controls.Basic
import Brevanto

// A full-width button of large size. Prominent ones are filled with the brand
// blue. While `busy` a small spinner stands in for the title, which keeps its
// place so the button keeps its size. Return and Enter press it like Space.
Button {
    id: root

    property bool prominent: false
    property bool busy: false

    implicitHeight: 34
    font.pointSize: Theme.bodySize
    Accessible.name: text
    Accessible.description: busy ? qsTr("In progress") : ""

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    // Hosts that draw outside the window's palette (dialogs) set these.
    property color fill: prominent ? AppPalette.brandBlue : palette.button
    property color ink: prominent ? AppPalette.onBrand : palette.buttonText

    contentItem: Item {
        // Disabled reads as dimmed whatever the desktop's palette says.
        opacity: root.enabled || root.busy ? 1 : 0.5
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            opacity: root.busy ? 0 : 1

            Image {
                objectName: "buttonMark"
                visible: root.icon.source.toString().length > 0
                source: root.icon.source
                sourceSize: Qt.size(14 * Screen.devicePixelRatio, 14 * Screen.devicePixelRatio)
                width: 14
                height: 14
                fillMode: Image.PreserveAspectFit
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
            }
            Label {
                // The button says its name itself; its label is not read a second time.
                Accessible.ignored: true
                text: root.text
                font: root.font
                color: root.ink
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        BusyIndicator {
            palette.dark: root.ink
            objectName: "buttonSpinner"
            anchors.centerIn: parent
            running: root.busy
            visible: root.busy
            implicitWidth: 20
            implicitHeight: 20
            padding: 0
        }
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 34
        radius: 6
        color: root.down ? Qt.darker(root.fill, 1.12) : root.fill
        // A busy button keeps its look; only an idle disabled one fades.
        opacity: root.enabled || root.busy ? 1 : 0.45
        border.width: root.visualFocus ? 2 : (root.prominent ? 0 : 1)
        border.color: root.visualFocus ? AppPalette.brandBlue : Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.25)
    }
}
