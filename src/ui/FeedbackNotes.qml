import QtQuick
import QtQuick.Layouts
import Brevanto

// What goes with a feedback message, and where the answer goes.
ColumnLayout {
    id: root

    property string email: ""

    Layout.fillWidth: true
    spacing: 4

    SettingsNote {
        text: qsTr("We also send the app version, platform, device model, language and your user ID, never the content of your meetings.")
    }
    SettingsNote {
        objectName: "feedbackReplyNote"
        visible: root.email.length > 0
        // The address is shown as it is.
        text: qsTr("We'll reply by email to %1.").arg(root.email)
    }
}
