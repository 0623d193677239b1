import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Brevanto

// The user's calendar connections with their state: connect Microsoft 365 or
// Google when the service offers them, reconnect one that lost access,
// disconnect one after a confirmation. Failures show in an alert.
Item {
    id: root

    property CalendarStore store
    // The browser round trip of a connect; the section makes its own when the
    // host hands none in.
    property WebAuthSession webAuthSession
    // Room around the section; a host that sets it on a card of its own gives 0.
    property int margins: 16

    readonly property CalendarsController controller: calendars
    readonly property color secondaryText: Theme.secondaryText
    // The connection waiting for the user's confirmation: {id, name}.
    property var toDisconnect: null

    implicitWidth: 420
    implicitHeight: layout.implicitHeight + 2 * layout.anchors.margins

    CalendarsController {
        id: calendars
        objectName: "calendarsController"
        store: root.store
    }
    Binding {
        target: calendars
        property: "session"
        value: root.webAuthSession
        when: root.webAuthSession !== null
    }

    function cameOnScreen() {
        if (root.visible)
            calendars.refresh()
    }
    Component.onCompleted: cameOnScreen()
    onVisibleChanged: cameOnScreen()

    function askToDisconnect(row) {
        root.toDisconnect = { id: row.id, name: row.name }
        confirmDialog.open()
    }

    ColumnLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: root.margins
        spacing: 10

        AppHeading {
            objectName: "calendarsHeader"
            text: qsTr("Calendars")
            font.pointSize: Theme.headingSize
            font.bold: true
            Layout.fillWidth: true
        }

        Repeater {
            model: calendars.connections
            delegate: RowLayout {
                id: row
                required property var modelData
                objectName: "connection-" + modelData.id
                spacing: 10
                Layout.fillWidth: true

                Rectangle {
                    implicitWidth: 10
                    implicitHeight: 10
                    radius: 5
                    color: row.modelData.color
                    Accessible.ignored: true
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true

                    Label {
                        text: row.modelData.name
                        font.pointSize: Theme.bodySize
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "connectionState"
                        text: row.modelData.active ? row.modelData.providerLabel
                                                   : qsTr("Brevanto lost access. Reconnect to keep it in sync.")
                        color: row.modelData.active ? root.secondaryText : Theme.danger
                        font.pointSize: Theme.captionSize
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                AppButton {
                    objectName: "reconnect"
                    visible: !row.modelData.active
                    enabled: calendars.connecting.length === 0
                    text: qsTr("Reconnect")
                    Accessible.name: qsTr("Reconnect %1").arg(row.modelData.name)
                    onClicked: calendars.connectProvider(row.modelData.provider)
                }
                AppButton {
                    objectName: "disconnect"
                    text: qsTr("Disconnect")
                    Accessible.name: qsTr("Disconnect %1").arg(row.modelData.name)
                    onClicked: root.askToDisconnect(row.modelData)
                }
            }
        }

        Repeater {
            model: [
                { provider: "microsoft", label: qsTr("Connect Microsoft 365"), offered: calendars.offersMicrosoft },
                { provider: "google", label: qsTr("Connect Google"), offered: calendars.offersGoogle }
            ]
            delegate: RowLayout {
                id: connectRow
                required property var modelData
                visible: modelData.offered
                spacing: 8

                AppButton {
                    objectName: "connect-" + connectRow.modelData.provider
                    text: connectRow.modelData.label
                    enabled: calendars.connecting.length === 0
                    Accessible.name: text
                    onClicked: calendars.connectProvider(connectRow.modelData.provider)
                }
                BusyIndicator {
                    palette.dark: root.secondaryText
                    objectName: "connecting-" + connectRow.modelData.provider
                    visible: calendars.connecting === connectRow.modelData.provider
                    running: visible
                    implicitWidth: 20
                    implicitHeight: 20
                    padding: 0
                    Accessible.name: qsTr("Connecting…")
                }
                AppButton {
                    kind: "link"
                    objectName: "cancelConnect-" + connectRow.modelData.provider
                    visible: calendars.browserOpen && calendars.connecting === connectRow.modelData.provider
                    text: qsTr("Cancel")
                    pointSize: Theme.smallSize
                    onClicked: calendars.cancelBrowser()
                }
            }
        }

        Label {
            objectName: "calendarsFooter"
            text: calendars.connections.length === 0
                ? qsTr("Connect a calendar so recordings get the meeting's title and invitees.")
                : qsTr("A recording is linked to the meeting going on, which gives it its title and tells who was invited.")
            color: root.secondaryText
            font.pointSize: Theme.smallSize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    Dialog {
        id: confirmDialog
        objectName: "confirmDisconnect"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(340, parent ? parent.width - 24 : 340)
        modal: true
        focus: true
        title: qsTr("Disconnect %1?").arg(root.toDisconnect ? root.toDisconnect.name : "")
        onClosed: root.toDisconnect = null
        // Colours from the section, so the dialog follows the host window's
        // light or dark palette like the rest of the view.
        background: Rectangle {
            radius: 8
            color: root.palette.window
            border.color: Theme.outline
        }
        header: null
        onOpened: cancelDisconnect.forceActiveFocus(Qt.TabFocusReason)

        // The title sits in the content, wrapped at the dialog's own width: as
        // the dialog's header it would wrap at the width the dialog gives it
        // from its own height, a binding loop.
        contentItem: Column {
            spacing: 8
            AppHeading {
                width: confirmDialog.availableWidth
                text: confirmDialog.title
                color: root.palette.windowText
                font.pointSize: Theme.headingSize
                font.bold: true
                wrapMode: Text.Wrap
            }
            Label {
                id: confirmText
                width: confirmDialog.availableWidth
                text: qsTr("Meetings keep their notes but lose the link to the event.")
                color: root.palette.windowText
                wrapMode: Text.Wrap
            }
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            AppButton {
                large: true
                id: cancelDisconnect
                objectName: "cancelDisconnect"
                text: qsTr("Cancel")
                onClicked: confirmDialog.close()
                Layout.bottomMargin: 12
            }
            AppButton {
                large: true
                objectName: "confirmDisconnectButton"
                text: qsTr("Disconnect")
                kind: "destructive"
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
                onClicked: {
                    const id = root.toDisconnect ? root.toDisconnect.id : ""
                    confirmDialog.close()
                    calendars.disconnectConnection(id)
                }
            }
        }
    }

    Dialog {
        id: errorDialog
        objectName: "calendarError"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(340, parent ? parent.width - 24 : 340)
        modal: true
        focus: true
        visible: calendars.error.length > 0
        title: qsTr("Calendar")
        onClosed: calendars.error = ""
        // Colours from the section, so the dialog follows the host window's
        // light or dark palette like the rest of the view.
        background: Rectangle {
            radius: 8
            color: root.palette.window
            border.color: Theme.outline
        }
        header: null
        onOpened: okButton.forceActiveFocus(Qt.TabFocusReason)

        contentItem: Column {
            spacing: 8
            AppHeading {
                width: errorDialog.availableWidth
                text: errorDialog.title
                color: root.palette.windowText
                font.pointSize: Theme.headingSize
                font.bold: true
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "calendarErrorText"
                width: errorDialog.availableWidth
                text: calendars.error
                color: root.palette.windowText
                wrapMode: Text.Wrap
            }
        }
        footer: RowLayout {
            Item { Layout.fillWidth: true }
            AppButton {
                large: true
                id: okButton
                objectName: "calendarErrorOK"
                text: qsTr("OK")
                Layout.minimumWidth: 80
                onClicked: errorDialog.close()
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
            }
        }
    }
}
