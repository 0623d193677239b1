import QtQuick
import QtQuick.Controls.Basic
import Brevanto

// A button of the setup window and its controls. Prominent ones are filled
// with the brand blue; `large` ones are the window's own buttons, the others
// sit in rows. Return and Enter press a focused one like Space.
Button {
    id: root

    property bool prominent: false
    property bool large: false

    implicitHeight: large ? 32 : 26
    leftPadding: large ? 16 : 10
    rightPadding: large ? 16 : 10
    font.pointSize: large ? Theme.bodySize : Theme.smallSize
    Accessible.name: text

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    // Qt leaves the focus on a control that is hidden (an "Allow" once the
    // access is given), where Return would still press it unseen: it lets go,
    // and the window gives the focus to its own button.
    onVisibleChanged: if (!visible && activeFocus) focus = false

    readonly property color fill: prominent ? Theme.accent : palette.button
    readonly property color ink: prominent ? Theme.textOnAccent : palette.buttonText

    contentItem: Label {
        // The button says its name itself; its label is not read a second time.
        Accessible.ignored: true
        text: root.text
        font: root.font
        color: root.ink
        opacity: root.enabled ? 1 : 0.55
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: root.large ? 96 : 60
        radius: root.large ? 6 : 5
        color: root.down ? Qt.darker(root.fill, 1.12) : root.fill
        opacity: root.enabled ? 1 : 0.45
        border.width: root.visualFocus ? 2 : (root.prominent ? 0 : 1)
        border.color: root.visualFocus ? (root.prominent ? palette.windowText : AppPalette.brandBlue)
                                       : Theme.outline
    }
}
