import QtQuick

// A small line drawing of the setup window and its controls, in `color` at
// `size` points. The drawings are our own; each is a 24×24 SVG fragment in
// which "C" stands for the colour and "B" for the colour of marks drawn on a
// filled shape.
Item {
    id: root

    property string name
    property color color: "black"
    property color markColor: "white"
    property real size: 16

    readonly property var drawings: ({
        "person": '<circle cx="12" cy="12" r="9.5"/><circle cx="12" cy="10" r="3.2"/><path d="M6.2 18.6a7 7 0 0 1 11.6 0"/>',
        "mic": '<rect x="9" y="2.5" width="6" height="11" rx="3"/><path d="M5.5 10.5a6.5 6.5 0 0 0 13 0M12 17v4.5M8.5 21.5h7"/>',
        "calendar": '<rect x="3" y="4.5" width="18" height="16.5" rx="2.5"/><path d="M3 9.5h18M8 2.5v4M16 2.5v4M7.5 13.5h2M11 13.5h2M14.5 13.5h2M7.5 17h2M11 17h2"/>',
        "waveform": '<path d="M3 12h1.5M6.5 8.5v7M10 5v14M13.5 8v8M17 10.5v3"/><circle cx="19.5" cy="17.5" r="3.2" fill="C"/><path d="M19.5 15.9v1.6" stroke="B" stroke-width="1.4"/>',
        "speaker": '<path d="M11 5L6 9H2.5v6H6l5 4z" fill="C"/><path d="M15.5 8.5a5 5 0 0 1 0 7M18.5 5.5a9.5 9.5 0 0 1 0 13"/>',
        "checkFilled": '<circle cx="12" cy="12" r="10.5" fill="C"/><path d="M7.2 12.3l3.2 3.2 6.4-6.6" stroke="B" stroke-width="2.4"/>',
        "wifi": '<path d="M2.5 9a14 14 0 0 1 19 0M5.8 12.5a9.2 9.2 0 0 1 12.4 0M9.1 16a4.4 4.4 0 0 1 5.8 0"/><circle cx="12" cy="19.2" r="1.2" fill="C"/>',
        "battery": '<rect x="2" y="7" width="17.5" height="10" rx="2.5"/><rect x="4.2" y="9.2" width="9.6" height="5.6" rx="1" fill="C" stroke="none"/><path d="M22 10.5v3"/>',
        "tray": '<circle cx="12" cy="12" r="8.5"/><path d="M8 10v4M12 7.5v9M16 10v4"/>',
        "arrowUp": '<path d="M12 5l7 12H5z" fill="C"/>'
    })

    function hex(c) {
        return "#" + [c.r, c.g, c.b].map(v => ("0" + Math.round(v * 255).toString(16)).slice(-2)).join("")
    }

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
            ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="C" stroke-width="1.8" '
             + 'stroke-linecap="round" stroke-linejoin="round">' + root.drawings[root.name] + '</svg>')
                .replace(/"C"/g, '"' + root.hex(root.color) + '"').replace(/"B"/g, '"' + root.hex(root.markColor) + '"'))
    }
}
