import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Calendar: the calendar connections, each showing of the tab with its own
// fresh state.
SettingsPage {
    id: root

    property AppModel model

    SettingsPendingControl {
        objectName: "calendarsSection"
        control: "CalendarsSection"
        properties: ({ store: root.model ? root.model.calendar : null })
    }
}
