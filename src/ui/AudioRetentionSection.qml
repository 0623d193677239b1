import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// How long the service keeps the audio of the user's meetings. Hidden until
// the account's answer is there; periods the organisation does not allow are
// disabled; a change that deletes audio asks first; a failed change says why.
ColumnLayout {
    id: root

    property AudioRetentionModel model

    // -1: keep always.
    readonly property var options: [-1, 90, 30, 7, 0]

    function label(days) {
        if (days < 0)
            return qsTr("Keep always")
        if (days === 0)
            return qsTr("Delete right after transcription")
        return SettingsTexts.form(L10n.code, days, "{0, plural, one {Delete after # day} other {Delete after # days}}")
    }
    function footnote(days) {
        if (days < 0)
            return qsTr("For as long as the meeting exists.")
        if (days === 0)
            return qsTr("If the transcription fails, the audio stays for 7 days so you can try again.")
        return ""
    }
    function organisationNote() {
        const days = model.maximumDays
        if (days === 0)
            return qsTr("%1 keeps members' audio only until the transcript is ready. You can't choose a longer term.")
                .arg(model.organizationName)
        return SettingsTexts.form(L10n.code, days,
                                  "{0, plural, one {%1 keeps members' audio for at most # day. You can't choose a longer term.} other {%1 keeps members' audio for at most # days. You can't choose a longer term.}}")
            .arg(model.organizationName)
    }

    visible: !!model && (model.shown || model.loadError.length > 0)
    Layout.fillWidth: true
    spacing: 0

    SystemPalette { id: system }

    // The service refused to say: the reason instead of an empty tab.
    SettingsSection {
        objectName: "retentionLoadError"
        visible: !!root.model && !root.model.shown
        header: qsTr("Keep audio")
        Label {
            text: root.model ? root.model.loadError : ""
            color: Theme.danger
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    SettingsSection {
        objectName: "retentionSection"
        visible: !!root.model && root.model.shown
        header: qsTr("Keep audio")

        Label {
            id: pickerLabel
            text: qsTr("Retention period")
            Layout.fillWidth: true
        }

        ButtonGroup { id: periods; exclusive: false }

        Repeater {
            model: root.options
            delegate: AppRadio {
                required property int modelData
                objectName: "retention" + (modelData < 0 ? "Always" : modelData)
                text: root.label(modelData)
                ButtonGroup.group: periods
                // The selection follows the model: a choice that is ignored or
                // waits for confirmation leaves the old period selected.
                checkable: false
                checked: !!root.model && root.model.shown && root.model.effectiveDays === modelData
                enabled: !!root.model && root.model.allowsDays(modelData) && root.model.shown
                Accessible.name: pickerLabel.text + ": " + text
                Layout.fillWidth: true
                onClicked: root.model.choose(modelData)
            }
        }

        footerItem: [
            SettingsNote {
                visible: text.length > 0
                text: root.model && root.model.shown ? root.footnote(root.model.effectiveDays) : ""
            },
            SettingsNote {
                text: qsTr("How long Brevanto keeps the audio of your meetings, counted from when a meeting is added. The transcript, reports and everything else stay; only playing the recording is no longer possible.")
            },
            SettingsNote {
                text: qsTr("Deleted audio stays in Brevanto's backups for another 14 days and is then erased from them too.")
            },
            SettingsNote {
                objectName: "retentionOrganisationNote"
                visible: !!root.model && root.model.hasMaximum
                text: visible ? root.organisationNote() : ""
            }
        ]
    }

    SettingsDialog {
        id: confirmation
        objectName: "retentionConfirmation"
        shown: !!root.model && root.model.confirmationPending
        message: root.model ? SettingsTexts.form(L10n.code, root.model.confirmingMeetings,
                    "{0, plural, one {The audio of # meeting will be deleted right away. This can't be undone. Continue?} other {The audio of # meetings will be deleted right away. This can't be undone. Continue?}}") : ""
        acceptText: root.model ? root.label(root.model.confirmingDays) : ""
        destructive: true
        rejectText: qsTr("Cancel")
        onAccepted: root.model.confirm()
        onDismissed: root.model.dismissConfirmation()
    }

    SettingsDialog {
        objectName: "retentionError"
        shown: !!root.model && root.model.error.length > 0
        title: qsTr("Keep audio")
        message: root.model ? root.model.error : ""
        acceptText: ""
        rejectText: qsTr("OK")
        onDismissed: root.model.dismissError()
    }
}
