import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The feedback form: a problem, an idea or a question, optionally with the
// last recording's meeting and the last error event. On success the window
// closes and a toast thanks the user; on failure the text stays.
Item {
    id: root

    property AppModel model

    signal closeRequested()

    // Each time the window comes on screen: a fresh message.
    function opened() {
        root.form.renew()
        fields.focusEditor()
    }

    function send() {
        if (root.form.model && root.form.model.canSend)
            root.form.send()
    }

    implicitWidth: 460
    implicitHeight: column.implicitHeight

    SystemPalette { id: system }

    // The message being written and its sends (tests hand in one on their own client).
    property FeedbackForm form: FeedbackForm {
        uploads: root.model && root.model.uploads ? root.model.uploads : null
        auth: root.model && root.model.auth ? root.model.auth : null
    }

    Connections {
        target: root.form
        function onSent(onScreen) {
            // A late success of an earlier message leaves a newer one alone.
            if (onScreen)
                root.closeRequested()
            if (root.model && root.model.toast)
                root.model.toast.show(qsTr("Thanks! We've received your feedback."), "checkmark.circle", false)
        }
    }

    Rectangle {
        anchors.fill: parent
        color: system.window
    }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 0

        FeedbackFields {
            id: fields
            model: root.form.model
            email: root.form.email
            Layout.fillWidth: true
        }

        RowLayout {
            objectName: "feedbackButtons"
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 16
            spacing: 8

            Label {
                objectName: "feedbackFailure"
                visible: !!root.form.model && root.form.model.failed
                text: "\u26A0 " + qsTr("Couldn't send your feedback. Please try again.")
                color: Theme.danger
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Item {
                visible: !root.form.model || !root.form.model.failed
                Layout.fillWidth: true
            }
            BusyIndicator {
                objectName: "feedbackSpinner"
                visible: !!root.form.model && root.form.model.sending
                running: visible
                implicitWidth: 22
                implicitHeight: 22
            }
            AppButton {
                objectName: "feedbackCancel"
                large: true
                text: qsTr("Cancel")
                onClicked: root.closeRequested()
            }
            AppButton {
                objectName: "feedbackSend"
                large: true
                kind: "primary"
                text: qsTr("Send")
                enabled: !!root.form.model && root.form.model.canSend
                onClicked: root.send()
            }
        }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        context: Qt.WindowShortcut
        onActivated: root.closeRequested()
    }
    Shortcut {
        // Return writes a new line in the message; with Ctrl it sends.
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        context: Qt.WindowShortcut
        onActivated: root.send()
    }
}
