import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Brevanto

// The setup window's content: the steps in a sidebar, the page of the
// current step, and a row with "Back" and the step's own button. Finishing
// marks onboarding as done and asks the host to close the window.
Item {
    id: root

    property AppModel model
    // The browser round trip of the sign-in and calendar pages; they make
    // their own when none is handed in.
    property var webAuthSession: null

    signal closeRequested()

    readonly property SetupFlow flow: setupFlow
    // Until the account is in, the account page's own view carries the action
    // (sign in, accept the terms): the step's button would only stand beside
    // it as a second "Continue".
    readonly property bool primaryShown: setupFlow.step !== SetupFlow.Step.Account || setupFlow.hasActiveUser

    implicitWidth: 720
    implicitHeight: 560
    focus: true

    SetupFlow {
        id: setupFlow
        objectName: "setupFlow"
        model: root.model
        onFinished: root.closeRequested()
    }

    Component.onCompleted: setupFlow.start()

    // Each time the window comes on screen the flow starts over at the step
    // that fits the session.
    Connections {
        target: root.Window.window
        function onVisibleChanged() {
            if (root.Window.window.visible) {
                setupFlow.start()
                setupFlow.pageShown()
            }
        }
        // A focused control that goes away (the "Allow" button once the
        // access is given, a dialog that closes) leaves the focus on the bare
        // window, where Return reaches nothing: it comes back to the step's
        // button. Checked once the change has settled, as a closing popup
        // hands the focus around more than once.
        function onActiveFocusItemChanged() {
            Qt.callLater(root.restoreLostFocus)
        }
    }

    function restoreLostFocus() {
        const window = root.Window.window
        if (!window || !window.active)
            return
        const focused = window.activeFocusItem
        if (focused && focused !== window.contentItem && focused.visible)
            return
        if (primary.enabled)
            primary.forceActiveFocus()
        else
            root.forceActiveFocus()
    }

    // The step's button answers Return, "Back" answers Escape, unless the
    // page used the key itself.
    Keys.onReturnPressed: (event) => primary.pressFromKeyboard(event)
    Keys.onEnterPressed: (event) => primary.pressFromKeyboard(event)
    Keys.onEscapePressed: (event) => {
        if (back.visible)
            back.clicked()
        event.accepted = back.visible
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        SetupSidebar {
            Layout.preferredWidth: 200
            Layout.fillHeight: true
            flow: setupFlow
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.separator
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // A page taller than the room left (a scaled screen, a long
            // translation) scrolls instead of running under the buttons.
            Flickable {
                id: pageScroller
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: width
                contentHeight: Math.max(height, page.item ? page.item.implicitHeight : 0)
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: PageScrollBar {}

            Loader {
                id: page
                objectName: "setupPage"
                width: pageScroller.width
                height: pageScroller.contentHeight
                sourceComponent: {
                    switch (setupFlow.step) {
                    case SetupFlow.Step.Welcome: return welcomePage
                    case SetupFlow.Step.Account: return accountPage
                    case SetupFlow.Step.Permissions: return permissionsPage
                    case SetupFlow.Step.Calendar: return calendarPage
                    case SetupFlow.Step.Meetings: return meetingsPage
                    case SetupFlow.Step.Done: return donePage
                    }
                    return null
                }
                onLoaded: {
                    pageScroller.contentY = 0
                    setupFlow.pageShown()
                }
            }
            }

            // With neither button (the account page before the account is
            // in, opened on it) the row goes too, not to leave an empty band.
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                visible: footer.visible
                color: Theme.separator
            }

            RowLayout {
                id: footer
                objectName: "setupFooter"
                visible: setupFlow.hasBack || root.primaryShown
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 14
                Layout.bottomMargin: 14
                spacing: 12

                AppButton {
                    id: back
                    objectName: "backButton"
                    large: true
                    visible: setupFlow.hasBack
                    text: qsTr("Back")
                    onClicked: setupFlow.move(-1)
                }

                Item {
                    Layout.fillWidth: true
                }

                AppButton {
                    id: primary
                    objectName: "primaryButton"
                    large: true
                    kind: "primary"
                    visible: root.primaryShown
                    enabled: root.primaryShown
                    text: {
                        switch (setupFlow.step) {
                        case SetupFlow.Step.Welcome: return qsTr("Get started")
                        case SetupFlow.Step.Permissions: return setupFlow.permissionsDone ? qsTr("Continue") : qsTr("Skip for now")
                        case SetupFlow.Step.Calendar: return setupFlow.calendarConnected ? qsTr("Continue") : qsTr("Skip for now")
                        case SetupFlow.Step.Done: return qsTr("Start using Brevanto")
                        }
                        return qsTr("Continue")
                    }
                    onClicked: {
                        if (setupFlow.step === SetupFlow.Step.Done)
                            setupFlow.finish()
                        else
                            setupFlow.move(1)
                    }

                    function pressFromKeyboard(event) {
                        event.accepted = enabled
                        if (enabled)
                            clicked()
                    }
                }
            }
        }
    }

    Component {
        id: welcomePage
        SetupWelcomePage {}
    }
    Component {
        id: accountPage
        SetupAccountPage {
            model: root.model
            flow: setupFlow
            webAuthSession: root.webAuthSession
        }
    }
    Component {
        id: permissionsPage
        SetupPermissionsPage {
            model: root.model
        }
    }
    Component {
        id: calendarPage
        SetupCalendarPage {
            model: root.model
            flow: setupFlow
            webAuthSession: root.webAuthSession
        }
    }
    Component {
        id: meetingsPage
        SetupMeetingsPage {
            model: root.model
        }
    }
    Component {
        id: donePage
        SetupDonePage {}
    }
}
