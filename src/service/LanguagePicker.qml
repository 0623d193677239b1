import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The choice of the language new recordings are made in, bound to the
// coordinator's recordingLanguage. Beside its label, or, `stacked` in a narrow
// panel, below it: the box then takes the whole width, which the longest
// language names need in some interface languages.
GridLayout {
    id: root

    property AppModel model
    // The label's own width, and the width it takes: pickers stacked in one
    // section give every label the widest one's, so their boxes line up.
    readonly property real labelImplicitWidth: label.implicitWidth
    property real labelWidth: labelImplicitWidth
    property bool stacked: false

    SystemPalette { id: system }

    columns: stacked ? 2 : 3
    columnSpacing: 6
    rowSpacing: 4

    // A small globe in the text colour, so it follows light and dark.
    Item {
        implicitWidth: 14
        implicitHeight: 14
        Accessible.ignored: true

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.color: label.color
            border.width: 1.2
        }
        Rectangle {
            anchors.centerIn: parent
            width: parent.width * 0.45
            height: parent.height
            radius: width / 2
            color: "transparent"
            border.color: label.color
            border.width: 1.2
        }
        Rectangle {
            anchors.centerIn: parent
            width: parent.width
            height: 1.2
            color: label.color
        }
    }

    Label {
        id: label
        Layout.preferredWidth: root.labelWidth
        Layout.fillWidth: root.stacked
        objectName: "languageLabel"
        text: qsTr("Language")
    }

    ComboBox {
        id: combo
        objectName: "languageCombo"

        textRole: "name"
        valueRole: "code"
        model: Formatting.meetingLanguageOptions
        implicitContentWidthPolicy: ComboBox.WidestText
        Layout.fillWidth: true
        Layout.columnSpan: root.stacked ? 2 : 1
        Accessible.name: label.text
        // The arrows in the text colour, as the microphone picker's beside it:
        // the style's own grey stands out less than 3:1 on the light box.
        palette.dark: system.windowText

        onActivated: {
            if (root.model)
                root.model.recordingLanguage = currentValue
        }
        // The rows are rebuilt when the interface language changes; the combo
        // box then starts over at the first row.
        onModelChanged: root.showChoice()
    }

    // Shows the stored choice, also after it changes elsewhere.
    function showChoice() {
        combo.currentIndex = combo.indexOfValue(model ? model.recordingLanguage : "auto")
    }

    Component.onCompleted: showChoice()
    onModelChanged: showChoice()

    Connections {
        target: root.model
        function onRecordingLanguageChanged() { root.showChoice() }
    }
}
