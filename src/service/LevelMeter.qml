import QtQuick
import Brevanto

// The recent loudness of one source: 32 bars, the oldest at the left, each
// standing for one reading of `level` (0 silent, 1 full height).
Item {
    id: root

    property real level: 0
    property color color: Theme.accent

    // One entry per bar; starts silent whenever a meter is made.
    property var history: new Array(32).fill(0)

    readonly property int barCount: 32
    readonly property real spacing: 2
    readonly property real fullHeight: 22

    implicitWidth: barCount * 3 + (barCount - 1) * spacing
    implicitHeight: fullHeight
    Accessible.ignored: true

    // Set once the meter is made: the level it is made with is not a reading.
    property bool _shown: false
    Component.onCompleted: _shown = true

    // Each new reading pushes the oldest one out; an unchanged level (silence
    // stays 0) does not move the bars.
    onLevelChanged: {
        if (!_shown)
            return
        const next = history.slice(1)
        next.push(Math.min(Math.max(Number(level) || 0, 0), 1))
        history = next
    }

    Row {
        anchors.fill: parent
        spacing: root.spacing

        Repeater {
            model: root.barCount

            Rectangle {
                required property int index
                readonly property real value: root.history[index]

                objectName: "levelBar" + index
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max((root.width - (root.barCount - 1) * root.spacing) / root.barCount, 0)
                height: Math.max(root.fullHeight * value, 3)
                radius: Math.min(width, height) / 2
                color: root.color
                opacity: 0.35 + 0.65 * value

                Behavior on height { NumberAnimation { duration: 100; easing.type: Easing.Linear } }
                Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.Linear } }
            }
        }
    }
}
