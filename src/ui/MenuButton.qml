import QtQuick
import QtQuick.Controls.Basic
import Brevanto

// The menu's buttons: "default" (bordered), "prominent" (filled with the tint),
// "link" (text in the tint) and "icon" (borderless, its text as the tooltip).
Button {
    id: control

    property string kind: "default"
    property string iconName
    property color tint: AppPalette.brandBlue
    property bool large: false
    property real pointSize: kind === "link" ? Theme.captionSize : (large ? Theme.bodySize : Theme.smallSize)

    readonly property color foreground: kind === "prominent" ? AppPalette.onBrand
        : kind === "link" ? tint : palette.buttonText
    function shade(amount) {
        const c = palette.windowText
        return Qt.rgba(c.r, c.g, c.b, amount)
    }

    font.pointSize: pointSize
    hoverEnabled: true
    topPadding: kind === "link" ? 1 : 4
    bottomPadding: topPadding
    leftPadding: kind === "link" ? 0 : (kind === "icon" ? 6 : 12)
    rightPadding: leftPadding
    implicitHeight: kind === "link" ? implicitContentHeight + topPadding + bottomPadding
        : Math.max(large ? 32 : kind === "icon" ? 28 : 26, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: Math.max(kind === "icon" ? 28 : 0, implicitContentWidth + leftPadding + rightPadding)
    opacity: enabled ? 1 : 0.45
    Accessible.name: text

    ToolTip.visible: kind === "icon" && hovered && text !== ""
    ToolTip.text: text
    ToolTip.delay: 600

    contentItem: Item {
        id: content
        readonly property bool hasIcon: control.iconName !== ""
        readonly property real iconSize: control.kind === "icon" ? 16 : Theme.pixels(control.pointSize) + 1
        readonly property real iconPart: hasIcon ? iconSize + (control.kind === "icon" ? 0 : 6) : 0

        implicitWidth: iconPart + (control.kind === "icon" ? 0 : label.implicitWidth)
        implicitHeight: Math.max(iconSize, label.visible ? label.height : 0)

        Row {
            anchors.centerIn: parent
            spacing: 6

            MenuIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: control.iconName
                visible: content.hasIcon
                color: control.foreground
                size: content.iconSize
            }
            Label {
                // The button says its name itself; its label is not read a second time.
                Accessible.ignored: true
                id: label
                anchors.verticalCenter: parent.verticalCenter
                visible: control.kind !== "icon"
                width: Math.min(implicitWidth, content.width - content.iconPart)
                text: control.text
                font.pointSize: control.font.pointSize
                font.weight: control.kind === "prominent" ? Font.DemiBold : Font.Normal
                font.underline: control.kind === "link" && (control.hovered || control.visualFocus)
                color: control.foreground
                // A long label (a long name, a long language) takes a second line.
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    background: Rectangle {
        visible: control.kind !== "link"
        radius: 6
        color: control.kind === "prominent" ? (control.down ? Qt.darker(control.tint, 1.2) : control.tint)
            : control.kind === "icon" ? (control.down ? control.shade(0.16) : control.hovered ? control.shade(0.08) : "transparent")
            : control.down ? control.shade(0.14) : control.hovered ? control.shade(0.09) : control.shade(0.06)
        border.width: control.visualFocus ? 2 : (control.kind === "default" ? 1 : 0)
        border.color: control.visualFocus ? (control.kind === "prominent" ? palette.windowText : control.tint)
            : Theme.outline
    }
}
