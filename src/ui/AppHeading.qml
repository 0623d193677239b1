import QtQuick
import QtQuick.Controls.Basic
import Brevanto

// A window's title or a section's header, read as a heading by assistive
// technology. Qt 6.4 reports every text item as static text whatever role it
// is given, so the heading is an item of its own around its text, which is
// not read a second time.
Item {
    id: root

    property alias text: label.text
    property alias font: label.font
    property alias color: label.color
    property alias wrapMode: label.wrapMode
    property alias horizontalAlignment: label.horizontalAlignment
    property alias elide: label.elide

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Accessible.role: Accessible.Heading
    Accessible.name: text

    Label {
        id: label
        width: root.width
        Accessible.ignored: true
    }
}
