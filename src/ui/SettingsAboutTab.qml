import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// About: the web site's pages, feedback, and the version of this build.
SettingsPage {
    id: root

    property AppModel model
    property SettingsState state

    signal openFeedbackRequested()

    SettingsSection {
        Repeater {
            model: [
                { key: "help", text: qsTr("Help centre"), page: "help" },
                { key: "feedback", text: qsTr("Give feedback"), page: "" },
                { key: "terms", text: qsTr("Terms & Conditions"), page: "terms" },
                { key: "privacy", text: qsTr("Privacy Policy"), page: "privacy" },
                { key: "dpa", text: qsTr("Data Processing Agreement"), page: "dpa" }
            ]
            delegate: SettingsLinkRow {
                required property var modelData
                objectName: "about_" + modelData.key
                text: modelData.text
                // Feedback only for a user the service lets in.
                visible: modelData.page.length > 0 || (!!root.state && root.state.activeUserId.length > 0)
                link: modelData.page.length > 0
                onActivated: {
                    if (modelData.page.length > 0)
                        Qt.openUrlExternally(SettingsTexts.webURL(modelData.page, L10n.code))
                    else
                        root.openFeedbackRequested()
                }
            }
        }
    }

    SettingsSection {
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Label { text: qsTr("Version") }
            Label {
                objectName: "versionText"
                // Shown as it is, never translated.
                text: SettingsTexts.versionText()
                horizontalAlignment: Text.AlignRight
                Layout.fillWidth: true
            }
        }
    }
}
