import QtQuick
import Brevanto
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A line of explanation in the secondary colour, wrapping to the width it gets.
Label {
    SystemPalette { id: system }
    Layout.fillWidth: true
    wrapMode: Text.Wrap
    font.pointSize: Theme.smallSize
    color: Theme.secondaryText
}
