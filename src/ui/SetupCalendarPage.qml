import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Connecting a calendar, so recordings get the meeting's title.
SetupStepPage {
    id: root

    property AppModel model
    property SetupFlow flow
    property var webAuthSession: null

    title: qsTr("Connect your calendar")
    message: qsTr("Brevanto links a recording to the meeting going on, which gives it its title and tells who was invited. Only your meetings are read, nothing is changed.")

    // Until the service said which calendars it can connect.
    BusyIndicator {
        objectName: "calendarLoading"
        Layout.alignment: Qt.AlignHCenter
        visible: !root.flow || !root.flow.calendarLoaded
        running: visible
    }

    Flickable {
        id: scroller
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: !!root.flow && root.flow.calendarLoaded
        contentWidth: width
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: PageScrollBar {}

        ColumnLayout {
            id: form
            width: scroller.width

            SetupForm {
                CalendarsSection {
                    objectName: "calendarsSection"
                    Layout.fillWidth: true
                    store: root.model ? root.model.calendar : null
                    margins: 0
                    webAuthSession: root.webAuthSession
                }
            }
        }
    }

    Item {
        Layout.fillHeight: true
        visible: !scroller.visible
    }
}
