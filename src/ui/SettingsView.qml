import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.impl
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

    // One size for every tab, so the window does not jump as the tabs change;
    // a tab with more content scrolls. Font-relative, so a larger desktop font
    // gets a larger window (the shell keeps it within the screen).
    implicitWidth: Math.max(500, Math.round(fontMetrics.height * 34))
    implicitHeight: Math.max(560, Math.round(fontMetrics.height * 40))
    focus: true

    FontMetrics { id: fontMetrics }

    // Escape and the desktop's close keys (Ctrl+W) close the window, unless
    // the focused control used the key (an open list, a shortcut being recorded).
    Keys.onEscapePressed: close()
    Keys.onPressed: (event) => {
        if (event.matches(StandardKey.Close)) {
            event.accepted = true
            close()
        }
    }
    function close() {
        if (root.Window.window)
            root.Window.window.close()
    }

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
                model: 5
                TabButton {
                    id: tab
                    required property int index
                    objectName: "tab" + index
                    text: [qsTr("General"), qsTr("Audio"), qsTr("Detection"), qsTr("Calendar"), qsTr("About")][index]
                    // Symbolic icons of the desktop's theme, drawn in the tab's text
                    // colour; a theme without them leaves the label alone.
                    icon.name: ["preferences-system-symbolic", "audio-input-microphone-symbolic",
                                "call-start-symbolic", "x-office-calendar-symbolic", "help-about-symbolic"][index]
                    // The symbol above the name, so that long names keep their room.
                    contentItem: ColumnLayout {
                        spacing: 2
                        IconImage {
                            objectName: "tabIcon"
                            name: tab.icon.name
                            color: label.color
                            sourceSize: Qt.size(Math.round(label.implicitHeight), Math.round(label.implicitHeight))
                            Layout.alignment: Qt.AlignHCenter
                            Layout.preferredWidth: status === Image.Ready ? sourceSize.width : 0
                            Layout.preferredHeight: status === Image.Ready ? sourceSize.height : 0
                            visible: status === Image.Ready
                        }
                        Label {
                            id: label
                            text: tab.text
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            color: tab.checked ? Theme.accent : system.windowText
                            font.bold: tab.checked
                        }
                    }
                    background: Rectangle {
                        implicitHeight: 40
                        color: tab.checked ? system.base : system.window
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: tab.checked ? 3 : 1
                            color: tab.checked ? Theme.accent
                                               : Theme.separator
                        }
                        Rectangle {
                            visible: tab.visualFocus
                            anchors.fill: parent
                            anchors.margins: 2
                            color: "transparent"
                            border.color: Theme.accent
                            radius: 3
                        }
                    }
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
