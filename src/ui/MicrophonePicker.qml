import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Which microphone recordings take the user's voice from: the system default
// or one of the sound server's microphones. A saved microphone that is not
// plugged in stays selected as "Not connected"; a choice made while recording
// switches the recording to it.
RowLayout {
    id: root

    property AppModel model
    // The label's own width, and the width it takes: pickers stacked in one
    // section give every label the widest one's, so their boxes line up.
    readonly property real labelImplicitWidth: label.implicitWidth
    property real labelWidth: labelImplicitWidth

    spacing: 6

    SystemPalette { id: system }

    MicrophoneChoice {
        id: choice
        objectName: "microphoneChoice"
        recorder: root.model ? root.model.recorder : null
    }

    SetupIcon {
        name: "mic"
        size: 14
        color: label.color
    }

    Label {
        id: label
        Layout.preferredWidth: root.labelWidth
        text: qsTr("Microphone")
    }

    ComboBox {
        id: combo
        objectName: "microphoneCombo"
        Layout.fillWidth: true
        Layout.minimumWidth: 160
        model: choice.rows
        textRole: "name"
        valueRole: "id"
        currentIndex: choice.currentIndex
        Accessible.name: label.text
        // The arrows in the text colour, so they show in dark too (the system's:
        // the combo's own palette would bind to itself).
        palette.dark: system.windowText
        // A long device name ends in an ellipsis instead of running under the arrows.
        // (Its text starts where the style puts the language picker's above it.)
        contentItem: Label {
            leftPadding: 12
            rightPadding: combo.indicator.width + 4
            text: combo.displayText
            font: combo.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        onActivated: (index) => choice.choose(valueAt(index))
    }
}
