import QtQuick

// A small line icon of the menu, drawn in `color` at `size` points. The
// drawings are our own; each is a 24×24 SVG fragment whose "C" stands for the colour.
Item {
    id: root

    property string name
    property color color: "black"
    property real size: 14

    readonly property var drawings: ({
        "record": '<circle cx="12" cy="12" r="9.5"/><circle cx="12" cy="12" r="4.5" fill="C"/>',
        "stopCircle": '<circle cx="12" cy="12" r="9.5"/><rect x="8.5" y="8.5" width="7" height="7" rx="1" fill="C"/>',
        "warning": '<path d="M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0zM12 9v4M12 17h.01"/>',
        "timer": '<circle cx="12" cy="13" r="8"/><path d="M12 9v4l2.5 2.5M10 2h4"/>',
        "mic": '<rect x="9" y="2.5" width="6" height="11" rx="3"/><path d="M5.5 10.5a6.5 6.5 0 0 0 13 0M12 17v4.5M8.5 21.5h7"/>',
        "micOff": '<rect x="9" y="2.5" width="6" height="11" rx="3"/><path d="M5.5 10.5a6.5 6.5 0 0 0 13 0M12 17v4.5M8.5 21.5h7M3 3l18 18"/>',
        "speaker": '<path d="M11 5L6 9H2.5v6H6l5 4z" fill="C"/><path d="M15.5 8.5a5 5 0 0 1 0 7M18.5 5.5a9.5 9.5 0 0 1 0 13"/>',
        "speakerOff": '<path d="M11 5L6 9H2.5v6H6l5 4z" fill="C"/><path d="M22 9l-6 6M16 9l6 6"/>',
        "play": '<path d="M7 4.5l12.5 7.5L7 19.5z" fill="C"/>',
        "pause": '<rect x="6" y="4.5" width="4" height="15" rx="1" fill="C"/><rect x="14" y="4.5" width="4" height="15" rx="1" fill="C"/>',
        "clear": '<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>',
        "stop": '<rect x="5.5" y="5.5" width="13" height="13" rx="2" fill="C"/>',
        "offline": '<path d="M2 8.8a15 15 0 0 1 20 0M5 12.5a10 10 0 0 1 14 0M8.5 16a5 5 0 0 1 7 0M12 20h.01M3 3l18 18"/>',
        "unreachable": '<path d="M7 19.5h10.5a4.5 4.5 0 0 0 .6-8.96A6 6 0 0 0 6.4 9.1 5.2 5.2 0 0 0 7 19.5zM12 10v4M12 16.8h.01"/>',
        "upload": '<path d="M7 19.5h10.5a4.5 4.5 0 0 0 .6-8.96A6 6 0 0 0 6.4 9.1 5.2 5.2 0 0 0 7 19.5zM12 17v-6M9.5 13.5L12 11l2.5 2.5"/>',
        "problem": '<path d="M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0zM12 9v4M12 17h.01"/>',
        "update": '<circle cx="12" cy="12" r="9.5"/><path d="M12 7v9M8 12.5l4 4 4-4"/>',
        "feedback": '<path d="M4 4.5h16a1.5 1.5 0 0 1 1.5 1.5v10a1.5 1.5 0 0 1-1.5 1.5H9.5l-5 4v-4H4A1.5 1.5 0 0 1 2.5 16V6A1.5 1.5 0 0 1 4 4.5z"/>',
        "settings": '<circle cx="12" cy="12" r="3"/><circle cx="12" cy="12" r="6.5"/><path d="M12 2v3.5M12 18.5V22M2 12h3.5M18.5 12H22M4.9 4.9l2.5 2.5M16.6 16.6l2.5 2.5M4.9 19.1l2.5-2.5M16.6 7.4l2.5-2.5"/>',
        "power": '<path d="M12 2.5v9M18.4 6.6a9 9 0 1 1-12.8 0"/>'
    })

    readonly property string _hex: "#" + [color.r, color.g, color.b].map(
        c => ("0" + Math.round(c * 255).toString(16)).slice(-2)).join("")

    // An Item, not an Image: an Image's layout size would be its source size,
    // which counts device pixels and so doubles on a 2× screen.
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    opacity: color.a
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        sourceSize: Qt.size(Math.ceil(root.size * Screen.devicePixelRatio), Math.ceil(root.size * Screen.devicePixelRatio))
        fillMode: Image.PreserveAspectFit
        smooth: true
        cache: false
        source: root.drawings[root.name] === undefined ? "" : "data:image/svg+xml;utf8," + encodeURIComponent(
            ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="C" stroke-width="2" '
             + 'stroke-linecap="round" stroke-linejoin="round">' + root.drawings[root.name] + '</svg>').replace(/"C"/g, '"' + root._hex + '"'))
    }
}
