import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The window under the tray icon: one of five contents chosen from the session
// and the recorder (loading, sign-in card, closed beta, terms, recording area),
// the row of a waiting update, and the footer of commands. It grows with its
// content; a host that gives it less height gets a scrolling content above a
// footer that stays. The host keeps it built while the app runs.
Item {
    id: root

    property AppModel model

    signal openSettingsRequested()
    signal openFeedbackRequested()
    signal quitRequested()
    signal closeRequested()

    // Called by the host each time the window comes on screen.
    function opened() {
        state.opened()
        flick.contentY = 0
        root.forceActiveFocus()
    }

    // Set by a host that shows the menu as a frameless popup: a hairline
    // keeps it from merging with a window of the same colour behind it.
    property bool framed: false

    implicitWidth: 320
    implicitHeight: body.implicitHeight + footer.implicitHeight + 1
    focus: true
    Keys.onEscapePressed: root.closeRequested()

    MenuState {
        id: state
        model: root.model
    }

    Flickable {
        id: flick
        objectName: "menuScroll"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: Math.max(0, root.height - footer.implicitHeight - 1)
        contentWidth: width
        contentHeight: body.implicitHeight
        clip: contentHeight > height
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: flick.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        ColumnLayout {
            id: body
            width: flick.width
            spacing: 0

            // 1. Loading.
            Item {
                objectName: "loadingContent"
                Layout.fillWidth: true
                visible: state.content === MenuState.Loading
                implicitHeight: visible ? busy.implicitHeight + 64 : 0
                BusyIndicator {
                    id: busy
                    anchors.centerIn: parent
                    running: parent.visible
                    // The dots in the text colour, so they show on a dark window too.
                    palette.dark: root.palette.windowText
                    Accessible.name: qsTr("Loading")
                }
            }

            // 2. Signed out.
            MenuSetupCard {
                objectName: "signInCard"
                Layout.fillWidth: true
                visible: state.content === MenuState.SignedOut
                title: qsTr("Sign in to Brevanto")
                message: qsTr("Sign in to record your meetings.")
                button: qsTr("Sign in…")
                onActivated: root.openSetup()
            }

            // 3. Closed beta, 4. terms: the account views, as they are.
            Loader {
                objectName: "betaContent"
                Layout.fillWidth: true
                active: state.content === MenuState.Beta
                visible: active
                sourceComponent: BetaView { store: root.model ? root.model.auth : null }
            }
            Loader {
                objectName: "termsContent"
                Layout.fillWidth: true
                active: state.content === MenuState.Terms
                visible: active
                sourceComponent: TermsView { store: root.model ? root.model.auth : null }
            }

            // 5. The recording area.
            ColumnLayout {
                objectName: "recordingArea"
                Layout.fillWidth: true
                visible: state.content === MenuState.Recording
                spacing: 0

                RecordingSection {
                    objectName: "recordingSection"
                    Layout.fillWidth: true
                    visible: state.recorderActive
                    model: root.model
                    onOpenSettingsRequested: {
                        root.closeRequested()
                        root.openSettingsRequested()
                    }
                }

                MenuSetupCard {
                    objectName: "finishSetupCard"
                    Layout.fillWidth: true
                    visible: !state.recorderActive && state.showSetupCard
                    title: qsTr("Finish setting up")
                    message: qsTr("Allow recording and choose which meetings Brevanto detects.")
                    button: qsTr("Continue setup…")
                    onActivated: root.openSetup()
                }
                MenuDivider {
                    Layout.fillWidth: true
                    visible: !state.recorderActive && state.showSetupCard
                }

                IdleSection {
                    objectName: "idleSection"
                    Layout.fillWidth: true
                    visible: !state.recorderActive
                    model: root.model
                }

                UploadsSection {
                    objectName: "uploadsSection"
                    Layout.fillWidth: true
                    model: root.model
                }
            }

            // The row of a waiting update, in every state.
            MenuDivider {
                Layout.fillWidth: true
                visible: state.updateWaitingText !== ""
            }
            MenuLabel {
                objectName: "updateWaitingRow"
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                visible: state.updateWaitingText !== ""
                icon: "update"
                color: Theme.secondaryText
                text: state.updateWaitingText
            }
        }
    }

    MenuDivider {
        anchors.bottom: footer.top
        width: root.width
    }

    Item {
        id: footer
        objectName: "footer"
        anchors.bottom: parent.bottom
        width: root.width
        implicitHeight: 48
        height: implicitHeight

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 4

        AppButton {
            objectName: "openWebApp"
            visible: state.signedIn
            kind: "link"
            pointSize: Theme.smallSize
            text: qsTr("Open Brevanto on the web")
            onClicked: state.openWebApp()
        }
        Item { Layout.fillWidth: true }
        AppButton {
            objectName: "feedbackButton"
            visible: state.hasActiveUser
            display: AbstractButton.IconOnly
            iconName: "feedback"
            text: qsTr("Give feedback")
            onClicked: {
                root.closeRequested()
                root.openFeedbackRequested()
            }
        }
        AppButton {
            objectName: "settingsButton"
            display: AbstractButton.IconOnly
            iconName: "settings"
            text: qsTr("Settings")
            onClicked: {
                root.closeRequested()
                root.openSettingsRequested()
            }
        }
        AppButton {
            objectName: "quitButton"
            display: AbstractButton.IconOnly
            iconName: "power"
            enabled: state.canQuit
            text: qsTr("Quit Brevanto")
            onClicked: root.quitRequested()
        }
    }
    }

    Rectangle {
        objectName: "menuFrame"
        anchors.fill: parent
        z: 1
        visible: root.framed
        color: "transparent"
        border.width: 1
        border.color: Theme.outline
    }

    function openSetup() {
        root.closeRequested()
        if (root.model && root.model.setupWindow)
            root.model.setupWindow.show()
    }
}
