import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Signing in: the sign-in view while signed out, the closed-beta or terms
// view while the account still waits for one of them, and a card with the
// address and "Sign out" once the user is in.
Item {
    id: root

    property AppModel model
    property SetupFlow flow
    property var webAuthSession: null

    readonly property color secondaryText: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.7)

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, holder.implicitHeight + 40)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Item {
            width: scroller.width
            height: scroller.contentHeight

            Item {
                id: holder
                objectName: "accountHolder"
                width: 340
                anchors.centerIn: parent
                implicitHeight: view.item ? view.item.implicitHeight : 0
                height: implicitHeight

                // Each state gets a fresh view of its own.
                Loader {
                    id: view
                    anchors.fill: parent
                    sourceComponent: {
                        switch (root.flow ? root.flow.account : "loading") {
                        case "signedOut": return login
                        case "beta": return beta
                        case "terms": return terms
                        case "signedIn": return signedIn
                        }
                        return loading
                    }
                }
            }
        }
    }

    Component {
        id: loading
        Item {
            implicitHeight: 40
            BusyIndicator {
                objectName: "accountLoading"
                anchors.centerIn: parent
                running: true
            }
        }
    }
    Component {
        id: login
        LoginView {
            objectName: "loginView"
            store: root.model ? root.model.auth : null
            webAuthSession: root.webAuthSession
        }
    }
    Component {
        id: beta
        BetaView {
            objectName: "betaView"
            store: root.model ? root.model.auth : null
        }
    }
    Component {
        id: terms
        TermsView {
            objectName: "termsView"
            store: root.model ? root.model.auth : null
        }
    }
    Component {
        id: signedIn
        ColumnLayout {
            objectName: "signedInCard"
            spacing: 14

            SetupIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "checkFilled"
                size: 44
                color: Theme.success
                markColor: palette.window
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("You're signed in")
                    font.pointSize: Theme.titleSize
                    font.bold: true
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                }
                Label {
                    objectName: "signedInEmail"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: root.flow ? root.flow.userEmail : ""
                    color: root.secondaryText
                    elide: Text.ElideMiddle
                }
            }
            Button {
                id: signOut
                objectName: "signOutButton"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                padding: 2
                text: qsTr("Sign out")
                enabled: root.flow && root.flow.canSignOut
                Accessible.name: text
                Keys.onReturnPressed: if (enabled) clicked()
                Keys.onEnterPressed: if (enabled) clicked()
                onClicked: root.flow.signOut()
                contentItem: Label {
                    text: signOut.text
                    font.pointSize: Theme.bodySize
                    font.underline: signOut.hovered || signOut.visualFocus
                    color: signOut.enabled ? AppPalette.brandBlue : root.secondaryText
                }
                background: Rectangle {
                    color: "transparent"
                    radius: 3
                    border.width: signOut.visualFocus ? 1 : 0
                    border.color: AppPalette.brandBlue
                }
            }
        }
    }
}
