import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The layout every settings tab shares: its sections in one column, 500
// wide, with margins of 24 left and right and 16 top and bottom; it scrolls
// when the window is shorter than its content.
ScrollView {
    id: root

    default property alias sections: column.data

    implicitWidth: 500
    implicitHeight: column.implicitHeight + 32
    contentWidth: availableWidth
    clip: true
    // Shown for as long as there is more to see, as PageScrollBar does.
    ScrollBar.vertical.policy: contentHeight > availableHeight + 1 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

    ColumnLayout {
        id: column
        x: 24
        y: 16
        width: root.availableWidth - 48
        spacing: 18
    }
}
