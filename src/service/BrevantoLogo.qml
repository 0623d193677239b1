import QtQuick

// The product mark, drawn square at `size` points.
Image {
    id: root

    property real size: 32

    width: size
    height: size
    // Resolved here: a bare relative URL on a component's root would resolve
    // against the document that uses the component.
    source: Qt.resolvedUrl("logo.svg")
    // Rasterise at the drawn size (and the screen's density) so it stays sharp.
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio), Math.ceil(size * Screen.devicePixelRatio))
    fillMode: Image.Stretch
    smooth: true
    Accessible.ignored: true
}
