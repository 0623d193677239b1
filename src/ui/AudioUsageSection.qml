import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// How much of the audio allowance the user has used: the service's summary,
// a bar and the service's note, all shown as sent. Absent until an answer is
// there; a refusal of the service shows its reason instead.
SettingsSection {
    id: root

    property SettingsState state

    visible: !!state && state.usageShown
    header: qsTr("Audio usage")
    footer: state && state.usageError.length === 0 ? state.usageDetail : ""

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 2
        Layout.bottomMargin: 2
        spacing: 8
        visible: !!root.state && root.state.usageError.length === 0

        Label {
            objectName: "usageSummary"
            text: root.state ? root.state.usageSummary : ""
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ProgressBar {
            objectName: "usageBar"
            from: 0
            to: root.state ? root.state.usageTotal : 1
            value: root.state ? root.state.usageValue : 0
            Layout.fillWidth: true
            Accessible.ignored: true
            palette.dark: Theme.accent
        }
    }

    Label {
        objectName: "usageError"
        visible: !!root.state && root.state.usageError.length > 0
        text: root.state ? root.state.usageError : ""
        color: Theme.danger
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
