import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Calendar: the calendar connections, each showing of the tab with its own
// fresh state.
SettingsPage {
    id: root

    property AppModel model

    // On a card like the other tabs' sections, the card giving the margins.
    SettingsSection {
        // Hidden until the control is there (its own visible follows the section's).
        visible: calendars.status === Loader.Ready

        SettingsPendingControl {
            id: calendars
            objectName: "calendarsSection"
            control: "CalendarsSection"
            properties: ({ store: root.model ? root.model.calendar : null, margins: 0 })
        }
    }
}
