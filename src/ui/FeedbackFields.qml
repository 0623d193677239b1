import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The feedback form's fields: the kind, the message, what to attach, and
// the notes on what goes with the message.
ColumnLayout {
    id: root

    property FeedbackModel model
    property string email: ""

    readonly property bool hasAttachments: !!model && (model.hasMeeting || model.hasErrorEvent)

    function focusEditor() { editor.forceActiveFocus() }

    spacing: 14

    SystemPalette { id: system }

    Item { implicitHeight: 6 }

    SettingsSection {
        Layout.leftMargin: 20
        Layout.rightMargin: 20

        RowLayout {
            objectName: "feedbackKinds"
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                // In the order of FeedbackModel.Kind.
                model: 3
                delegate: AppRadio {
                    required property int index
                    readonly property var modelData: ({ kind: index })
                    objectName: "kind" + index
                    text: [qsTr("Problem"), qsTr("Idea"), qsTr("Question")][index]
                    // The choice follows the model.
                    checkable: false
                    checked: !!root.model && root.model.kind === modelData.kind
                    Layout.fillWidth: true
                    onClicked: root.model.kind = modelData.kind
                }
            }
        }
    }

    SettingsSection {
        objectName: "feedbackMessageSection"
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        header: qsTr("Message")

        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: 140
            TextArea {
                id: editor
                objectName: "feedbackMessage"
                text: root.model ? root.model.message : ""
                wrapMode: TextEdit.Wrap
                background: null
                Accessible.name: qsTr("Message")
                onTextChanged: if (root.model && text !== root.model.message) root.model.message = text
                Keys.onTabPressed: nextItemInFocusChain().forceActiveFocus(Qt.TabFocusReason)

                Label {
                    objectName: "feedbackPlaceholder"
                    // Only while nothing at all is written; spaces count as text.
                    visible: editor.text.length === 0
                    text: qsTr("Describe the problem, idea or question.")
                    x: editor.leftPadding + 1
                    y: editor.topPadding
                    color: Theme.secondaryText
                    Accessible.ignored: true
                }
            }
        }

        // With attachments the notes go under them instead.
        footerVisible: !root.hasAttachments
        footerItem: [
            FeedbackNotes { email: root.email }
        ]
    }

    SettingsSection {
        objectName: "feedbackAttachments"
        visible: root.hasAttachments
        Layout.leftMargin: 20
        Layout.rightMargin: 20

        SetupSwitch {
            objectName: "includeMeeting"
            visible: !!root.model && root.model.hasMeeting
            text: qsTr("Include the ID of the last recording")
            checked: !!root.model && root.model.includeMeeting
            onToggled: root.model.includeMeeting = checked
            Layout.fillWidth: true
        }
        SetupSwitch {
            objectName: "includeError"
            visible: !!root.model && root.model.hasErrorEvent
            text: qsTr("Include the ID of the last error")
            checked: !!root.model && root.model.includeError
            onToggled: root.model.includeError = checked
            Layout.fillWidth: true
        }

        footerItem: [
            FeedbackNotes { email: root.email }
        ]
    }
}
