import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The settings window's content: five tabs (General, Audio, Detection,
// Calendar, About). It remembers nothing across launches beyond the
// settings it stores; its texts follow the interface language at once.
Item {
    id: root

    property AppModel model
    // Opens on this tab; the window keeps no selection of its own.
    property alias currentIndex: bar.currentIndex

    signal openFeedbackRequested()

    readonly property bool onScreen: root.visible && (root.Window.window ? root.Window.window.visible : false)

    implicitWidth: 500
    implicitHeight: bar.implicitHeight + Math.min(pages.children[bar.currentIndex]
                                                  ? pages.children[bar.currentIndex].implicitHeight : 0, 680)

    SystemPalette { id: system }

    // What the window keeps while open (tests hand in one on their own client).
    property SettingsState settings: SettingsState {
        auth: root.model && root.model.auth ? root.model.auth : null
    }
    Binding { target: root.settings; property: "generalTabShown"; value: root.onScreen && bar.currentIndex === 0 }
    Binding { target: root.settings; property: "audioTabShown"; value: root.onScreen && bar.currentIndex === 1 }

    Rectangle {
        anchors.fill: parent
        color: system.window
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: bar
            objectName: "settingsTabs"
            Layout.fillWidth: true
            Repeater {
                model: [qsTr("General"), qsTr("Audio"), qsTr("Detection"), qsTr("Calendar"), qsTr("About")]
                TabButton {
                    required property string modelData
                    required property int index
                    objectName: "tab" + index
                    text: modelData
                }
            }
        }

        StackLayout {
            id: pages
            objectName: "settingsPages"
            currentIndex: bar.currentIndex
            Layout.fillWidth: true
            Layout.fillHeight: true

            SettingsGeneralTab { objectName: "generalTab"; model: root.model; state: root.settings }
            SettingsAudioTab { objectName: "audioTab"; model: root.model; state: root.settings }
            SettingsDetectionTab { objectName: "detectionTab"; model: root.model }
            SettingsCalendarTab { objectName: "calendarTab"; model: root.model }
            SettingsAboutTab {
                objectName: "aboutTab"
                model: root.model
                state: root.settings
                onOpenFeedbackRequested: root.openFeedbackRequested()
            }
        }
    }
}
