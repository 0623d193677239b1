import QtQuick
import QtTest
import Brevanto

// TestCase itself is invisible: what is drawn sits beside it.
Item {
    width: 100
    height: 100

    BrevantoLogo {
        id: logo
        size: 48
    }

    TestCase {
        name: "BrevantoLogo"
        when: windowShown

        function test_drawsTheMarkAtItsSize() {
            compare(logo.width, 48)
            compare(logo.height, 48)
            // Laid out at its size in points, whatever the screen's density.
            compare(logo.implicitWidth, 48)
            compare(logo.implicitHeight, 48)
            tryCompare(logo, "status", Image.Ready)
            verify(logo.sourceSize.width >= 48)

            // The mark's field is the light brand blue, its bars white.
            const image = grabImage(logo)
            verify(Qt.colorEqual(image.pixel(5, 24), "#006AA5"), "field " + image.pixel(5, 24))
            verify(Qt.colorEqual(image.pixel(26, 24), "#FFFFFF"), "bar " + image.pixel(26, 24))

            logo.size = 20
            compare(logo.width, 20)
            compare(logo.sourceSize.height, 20 * Screen.devicePixelRatio)
        }
    }
}
