import QtQuick

// A hairline between the menu's parts.
Rectangle {
    implicitWidth: 320
    implicitHeight: 1
    height: 1
    color: Theme.separator
}
