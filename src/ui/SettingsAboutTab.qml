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
            // Keys only: the rows stay the same items when the language changes.
            model: ["help", "feedback", "terms", "privacy", "dpa"]
            delegate: SettingsLinkRow {
                required property string modelData
                readonly property bool isPage: modelData !== "feedback"
                objectName: "about_" + modelData
                text: ({
                    help: qsTr("Help centre"),
                    feedback: qsTr("Give feedback"),
                    terms: qsTr("Terms & Conditions"),
                    privacy: qsTr("Privacy Policy"),
                    dpa: qsTr("Data Processing Agreement")
                })[modelData]
                // Feedback only for a user the service lets in.
                visible: isPage || (!!root.state && root.state.activeUserId.length > 0)
                link: isPage
                onActivated: {
                    if (isPage)
                        Qt.openUrlExternally(SettingsTexts.webURL(modelData, L10n.code))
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
