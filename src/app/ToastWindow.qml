import QtQuick
import QtQuick.Controls.Basic
import Brevanto

// One toast: a symbol and a short text in a capsule, red for an error. The
// text comes already in the interface language. Announced as an alert.
Item {
    id: root

    property QtObject toast
    readonly property string text: toast ? toast.text : ""
    readonly property bool isError: toast ? toast.isError : false

    implicitWidth: Math.min(320, row.implicitWidth) + 32
    implicitHeight: row.implicitHeight + 20

    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    // System symbol names the coordinator uses, drawn as text glyphs.
    function glyph(name) {
        if (!name) return ""
        if (name.indexOf("exclamationmark") >= 0 || name.indexOf("xmark") >= 0) return "\u26A0"
        if (name.indexOf("stop") >= 0) return "\u25A0"
        if (name.indexOf("pause") >= 0) return "\u275A\u275A"
        if (name.indexOf("record") >= 0 || name.indexOf("mic") >= 0) return "\u25CF"
        if (name.indexOf("checkmark") >= 0) return "\u2713"
        if (name.indexOf("paperplane") >= 0 || name.indexOf("envelope") >= 0) return "\u2709"
        return "\u2022"
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.surface
        border.color: Theme.outline
        border.width: 1
    }

    Row {
        id: row
        anchors.centerIn: parent
        width: Math.min(320, implicitWidth)
        spacing: 8

        Text {
            id: symbol
            text: root.glyph(root.toast ? root.toast.systemImage : "")
            font.pointSize: Theme.headingSize
            font.weight: Font.Medium
            color: message.color
            visible: text.length > 0
            Accessible.ignored: true
        }
        Text {
            id: message
            objectName: "toastText"
            text: root.text
            width: Math.min(implicitWidth, 320 - (symbol.visible ? symbol.width + row.spacing : 0))
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pointSize: Theme.bodySize
            font.weight: Font.Medium
            color: root.isError ? Theme.danger : Theme.text
        }
    }
}
