import QtQuick

// The product mark, drawn square at `size` points.
Item {
    id: root

    property real size: 32
    readonly property alias status: image.status
    readonly property alias sourceSize: image.sourceSize

    // An Item, not an Image: an Image's layout size would be its source size,
    // which counts device pixels and so doubles on a 2× screen.
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    Image {
        id: image
        anchors.fill: parent
        // Resolved here: a bare relative URL on a component's root would resolve
        // against the document that uses the component.
        source: Qt.resolvedUrl("logo.svg")
        // Rasterise at the drawn size (and the screen's density) so it stays sharp.
        sourceSize: Qt.size(Math.ceil(root.size * Screen.devicePixelRatio), Math.ceil(root.size * Screen.devicePixelRatio))
        fillMode: Image.Stretch
        smooth: true
    }
}
