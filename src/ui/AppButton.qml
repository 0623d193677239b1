import QtQuick
import QtQuick.Controls.Basic
import Brevanto

// The app's one button. `kind` says what it does:
//   "secondary"   an ordinary action: the desktop's button colours, an outline;
//   "primary"     the one main action of a view: filled with `tint` (the brand
//                 accent, or the red of Record and Stop);
//   "destructive" an action that deletes or ends something: an ordinary
//                 button whose text is red;
//   "link"        text in the accent colour, no frame.
// With `display: AbstractButton.IconOnly` it is a borderless icon whose text is
// its tooltip and its name. An icon is either one of the drawn line icons
// (`iconName`) or an image (`icon.source`). `large` buttons are a window's own;
// the others sit in rows. While `busy` a spinner stands in for the text, which
// keeps its place so the button keeps its size. Return and Enter press a
// focused button like Space.
Button {
    id: control

    property string kind: "secondary"
    property color tint: Theme.accent
    property string iconName
    property bool large: false
    property bool busy: false
    property real pointSize: kind === "link" ? Theme.captionSize : (large ? Theme.bodySize : Theme.smallSize)

    readonly property bool iconOnly: display === AbstractButton.IconOnly
    readonly property bool primary: kind === "primary" && !iconOnly
    readonly property bool framed: kind !== "link" && !iconOnly
    // A busy button keeps its look; a disabled one drops its colour (a main
    // button its fill too) and dims its text to half strength over what lies
    // behind: plainly unavailable, yet still legible (above 3:1). (Not the
    // palette's disabled text, which some desktops draw fainter than that.)
    readonly property bool available: enabled || busy
    readonly property bool filled: primary && available
    readonly property color foreground: !available ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.55)
        : primary ? Theme.textOnAccent
        : kind === "link" ? tint
        : kind === "destructive" ? Theme.danger
        : framed ? palette.buttonText : Theme.text

    function shade(amount) {
        return Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, amount)
    }

    font.pointSize: pointSize
    hoverEnabled: true
    topPadding: kind === "link" ? 1 : 4
    bottomPadding: topPadding
    leftPadding: kind === "link" ? 2 : iconOnly ? 6 : large ? 16 : 12
    rightPadding: leftPadding
    implicitHeight: kind === "link" ? implicitContentHeight + topPadding + bottomPadding
        : Math.max(large ? 32 : iconOnly ? 28 : 26, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: Math.max(iconOnly ? 28 : framed ? (large ? 96 : 60) : 0,
                            implicitContentWidth + leftPadding + rightPadding)
    Accessible.name: text
    Accessible.description: busy ? qsTr("In progress") : ""

    ToolTip.visible: iconOnly && hovered && text !== ""
    ToolTip.text: text
    ToolTip.delay: 600

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    // Qt leaves the focus on a control that is hidden (an "Allow" once the
    // access is given), where Return would still press it unseen: it lets go,
    // and the window gives the focus to its own button.
    onVisibleChanged: if (!visible && activeFocus) focus = false

    contentItem: Item {
        id: content
        readonly property bool drawnIcon: control.iconName !== ""
        readonly property bool imageIcon: control.icon.source.toString() !== ""
        readonly property bool hasIcon: drawnIcon || imageIcon
        readonly property real iconSize: control.iconOnly ? 16 : Theme.pixels(control.pointSize) + 1
        readonly property real iconPart: hasIcon ? iconSize + (control.iconOnly ? 0 : 6) : 0

        implicitWidth: iconPart + (control.iconOnly ? 0 : label.implicitWidth)
        implicitHeight: Math.max(iconSize, label.visible ? label.height : 0)

        Row {
            anchors.centerIn: parent
            spacing: 6
            opacity: control.busy ? 0 : 1

            MenuIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: control.iconName
                visible: content.drawnIcon
                color: control.foreground
                size: content.iconSize
            }
            Image {
                objectName: "buttonMark"
                anchors.verticalCenter: parent.verticalCenter
                visible: content.imageIcon && !content.drawnIcon
                opacity: control.available ? 1 : 0.55
                source: control.icon.source
                sourceSize: Qt.size(content.iconSize * Screen.devicePixelRatio, content.iconSize * Screen.devicePixelRatio)
                width: content.iconSize
                height: content.iconSize
                fillMode: Image.PreserveAspectFit
                Accessible.ignored: true
            }
            Label {
                id: label
                // The button says its name itself; its label is not read a second time.
                Accessible.ignored: true
                anchors.verticalCenter: parent.verticalCenter
                visible: !control.iconOnly
                width: Math.min(implicitWidth, content.width - content.iconPart)
                text: control.text
                font.family: control.font.family
                font.pointSize: control.font.pointSize
                font.weight: control.filled ? Font.DemiBold : Font.Normal
                font.underline: control.kind === "link" && (control.hovered || control.visualFocus)
                color: control.foreground
                // A long label (a long name, a long language) takes a second line.
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
        }
        BusyIndicator {
            objectName: "buttonSpinner"
            palette.dark: control.foreground
            anchors.centerIn: parent
            running: control.busy
            visible: control.busy
            implicitWidth: 20
            implicitHeight: 20
            padding: 0
        }
    }

    background: Rectangle {
        radius: 6
        color: control.filled ? (control.down ? Qt.darker(control.tint, 1.2) : control.tint)
            : control.framed ? (control.down ? Qt.darker(control.palette.button, 1.12) : control.hovered ? Qt.tint(control.palette.button, control.shade(0.05)) : control.palette.button)
            : control.iconOnly ? (control.down ? control.shade(0.16) : control.hovered ? control.shade(0.08) : "transparent")
            : "transparent"
        border.width: control.visualFocus ? 2 : (control.framed && !control.filled ? 1 : 0)
        border.color: control.visualFocus ? (control.filled ? Theme.text : Theme.accent) : Theme.outline
    }
}
